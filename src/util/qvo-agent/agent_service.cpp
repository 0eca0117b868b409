#include "util/qvo-agent/agent_service.h"

#include <boost/thread/thread.hpp>

#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_mgmt/app/app_logging.h"
#include "lib/qvo_mgmt/app/app_settings.h"
#include "lib/qvo_mgmt/exception_handler/mini_dumper.h"
#include "lib/qvo_mgmt/mgmt/host_identity.h"
#include "lib/qvo_mgmt/mgmt/production_mgmt_api.h"
#include "lib/qvo_mgmt/mgmt_attr/access_key_file.h"
#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"
#include "lib/qvo_mgmt/transfer/file_transfer_svc.h"
#include "lib/qvo_mgmt/utility/fsys.h"
#include "util/qvo-agent/agent_options.h"
#include "util/qvo-agent/agent_products.h"

namespace qvo {

std::shared_ptr<service> g_service;

void stop_on_signal(int) {
    std::shared_ptr<service> keep = g_service;
    if (keep) keep->stop();
}

service::service(const std::filesystem::path& static_data, const std::filesystem::path& doc_dir,
                 const std::filesystem::path& runtime_data, const std::filesystem::path& config_dir,
                 const std::filesystem::path& public_data,
                 std::shared_ptr<conn_endpoint> sim_endpoint_, bool run_once_, bool dump_to_file_,
                 const std::string& output_path_, bool debug_)
    : service_base("qvo-agent", static_data, doc_dir, runtime_data, config_dir, public_data),
      run_once(run_once_),
      dump_to_file(dump_to_file_),
      output_path(output_path_),
      gate([this] { stop_now(); }),
      sim_endpoint(std::move(sim_endpoint_)),
      debug(debug_),
      log_(log4cxx::Logger::getLogger("service")) {}

service::~service() {
    std::shared_ptr<boost::thread> loop;
    {
        std::lock_guard<std::mutex> lock(stop_lock_);
        loop = event_loop_thread_;
    }
    if (loop && loop->joinable()) {
        loop->interrupt();
        loop->join();
    }
}

void service::report_error(const std::string& message) {
    report_to_event_log(log_, message, event_level_error, event_id_error);
}

bool service::init(int argc, const std::vector<std::string>& argv) {
    run_options options;
    if (argc != 0) {
        std::vector<std::string> words = argv;
        std::vector<char*> pointers;
        for (auto& w : words) pointers.push_back(w.data());
        pointers.push_back(nullptr);
        int exit_code = 0;
        if (!parse_command_line(argc, pointers.data(), options, exit_code)) return false;
        if (options.sim_endpoint) sim_endpoint = options.sim_endpoint;
    }
    std::shared_ptr<settings_dir_helpers> dirs;
    if (!settings_dir_helpers::create("qvo-agent", dirs, options.static_data_path,
                                      options.runtime_data_path, "", ""))
        return false;
    if (!init_agent_logging("qvo-agent", dirs, options.console, options.verbose)) return false;
    if (!options.console) mini_dumper::set_log_file(log_file_path(dirs, "qvo-agent", ".log"));
    return true;
}

bool service::configure() {
    auto settings = app_settings::instance();
    settings->set_config_dir();
    const std::string path = (config_file / "qvo-agent-cfg.xml").string();
    if (!settings->read_config(path)) {
        const std::string message = "Failed to load agent config (" + path + "), exiting...";
        LOG4CXX_ERROR(log_, message);
        report_error(message);
        return false;
    }
    return true;
}

int service::run_() {
    LOG4CXX_INFO(log_, "Initializing qvo-agent service, Version: " << agent_version_long_text());
    if (sim_endpoint) {
        LOG4CXX_INFO(log_, "Running with simulator at " << sim_endpoint->to_string());
        LOG4CXX_WARN(log_, "Simulator endpoint " << sim_endpoint->to_string()
                                                 << " is used without any check of who answers "
                                                    "there; run it only on a trusted host.");
    }
    std::shared_ptr<const std::string> interval_file;
    const std::filesystem::path interval_path = config_file / "update_intervals.ini";
    std::error_code ec;
    if (std::filesystem::exists(interval_path, ec)) {
        interval_file = std::make_shared<const std::string>(interval_path.string());
        LOG4CXX_INFO(log_, "Using update interval file: " << interval_path.string());
    } else {
        LOG4CXX_INFO(log_, fsys::quoted(interval_path)
                               << " not found, using default update intervals.");
    }
    auto settings = app_settings::instance();
    g_supported_command_types = settings->command_mask;

    register_agent_products(sim_endpoint, log_);
    data_mgr = std::make_shared<veltra_data_mgr>(interval_file, true, debug);
    LOG4CXX_INFO(log_, "Firmware store not present in this build; no firmware folder is scanned.");
    data_mgr->set_update_operation_managers(false);
    create_file_transfer_svc();  // reports its own failure

    set_host_uuid(std::make_shared<const std::string>(get_host_uuid()));
    if (settings->discovery_enabled)
        LOG4CXX_INFO(log_, "Server discovery not present in this build; no server is looked for.");

    herald_mgr =
        herald_override_ ? herald_override_ : std::make_shared<absent_herald_mgr>(runtime_data_dir);
    herald_mgr->run_once = run_once;
    herald_mgr->agent_uuid = host_uuid();
    gate.connect();

    int result = 0;
    if (!data_mgr->is_product_enabled(product_mgmt)) {
        const std::string message = "Veltra Management API not installed, exiting...";
        LOG4CXX_FATAL(log_, message);
        report_error(message);
        result = 1;
    } else if (dump_to_file) {
        result = run_dump();
    } else {
        std::shared_ptr<boost::thread> loop;
        {
            std::lock_guard<std::mutex> lock(stop_lock_);
            if (!stop_requested_) {
                LOG4CXX_DEBUG(log_, "Running main event loop.");
                event_loop_thread_ = std::make_shared<boost::thread>([this] { run_event_loop(); });
                loop = event_loop_thread_;
            }
        }
        if (loop) {
            try {
                loop->join();
            } catch (const boost::thread_interrupted&) {
                LOG4CXX_INFO(log_, "run_ caught thread_interrupted");
            }
        } else {
            LOG4CXX_INFO(log_, "Stop requested during start-up; the main event loop is not run.");
        }
    }
    herald_mgr.reset();
    data_mgr.reset();
    clear_product_registry();
    file_transfer_svc::release_instance();
    LOG4CXX_TRACE(log_, "run_ exiting");
    LOG4CXX_INFO(log_, "qvo-agent service exiting.");
    return result;
}

int service::run_dump() {
    data_mgr->connect_managers();
    AgentAccessKey key;
    agent_key_accessor accessor(static_data_dir / "diskdump.cfg");
    const bool loaded = accessor.load_key_without_password(key);
    key.clear_auth_pass();
    if (!loaded) {
        const std::string message = "Failed to load dump to disk configuration key, exiting...";
        LOG4CXX_FATAL(log_, message);
        report_error(message);
        return 1;
    }
    {
        std::lock_guard<std::mutex> lock(stop_lock_);
        if (stop_requested_) {
            LOG4CXX_INFO(log_, "Stop requested; the dump is not made.");
            return 0;
        }
    }
    const std::string message =
        "Payload fabricator and disk transmitter not present in this "
        "build; nothing was written to " +
        output_path + ", exiting...";
    LOG4CXX_FATAL(log_, message);
    report_error(message);
    return 1;
}

void service::stop() {
    gate.stop();
}

void service::stop_now() {
    std::lock_guard<std::mutex> lock(stop_lock_);
    stop_requested_ = true;
    if (event_loop_thread_) {
        LOG4CXX_DEBUG(log_, "Interrupting agent run thread.");
        event_loop_thread_->interrupt();
    }
}

}  // namespace qvo
