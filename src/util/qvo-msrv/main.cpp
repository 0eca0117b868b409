// The entry of qvo-msrv: parses the command line, then runs the first job
// that applies (print or list URLs, dump alert rules, login banner, history
// dump, database creation), a configuration run, the service installation
// or removal, or the server service itself.
#include <unistd.h>

#include <google/protobuf/stubs/common.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "lib/qvo_logger/audit_layouts.h"
#include "lib/qvo_mgmt/app/app_logging.h"
#include "lib/qvo_mgmt/app/settings_dirs.h"
#include "lib/qvo_mgmt/exception_handler/mini_dumper.h"
#include "util/qvo-msrv/bootstrap_config/bootstrap_configurator.h"
#include "util/qvo-msrv/msrv_jobs.h"
#include "util/qvo-msrv/msrv_options.h"
#include "util/qvo-msrv/msrv_service.h"

namespace {

const char* const program = "qvo-msrv";

// Installed while static objects are constructed, so every crash is covered.
qvo::mini_dumper crash_filter(program);

// The audit layouts are known to the logging library before any
// configuration names them; the logging set-up registers them only once.
struct audit_layout_registration {
    audit_layout_registration() { qvo::register_audit_layouts(); }
} audit_layouts_registered;

std::atomic<qvo::msrv_service*> running_service{nullptr};
std::shared_ptr<qvo::msrv_service> service_holder;

void console_interrupt(int) {
    if (auto* s = running_service.load()) s->stop();
}

// Moves an earlier installation's folders and key files into the runtime
// data directory; false at the first failure.
bool migrate_legacy(const qvo::settings_dir_helpers& dirs) {
    struct move {
        const char* name;
        bool overwrite, stop_on_error, remove_old;
    } moves[] = {
        {"data", false, true, true},      {"ssl", false, true, false},
        {"transfer", false, false, true}, {"logs", false, true, true},
        {"qvo-logs", false, true, true},
    };
    try {
        for (const auto& m : moves)
            if (!dirs.migrate_dir(m.name, m.overwrite, m.stop_on_error, m.remove_old)) return false;
        for (const char* key : {"zxd890sm.dat", "oua252ld.dat", "qdt835vc.dat"})
            if (!dirs.migrate_file(key)) return false;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to migrate earlier data: %s\n", e.what());
        return false;
    }
    return true;
}

void enter_program_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.filename() != program) return;
    std::filesystem::current_path(exe.parent_path(), ec);
}

}  // namespace

int main(int argc, char** argv) {
    qvo::config_bootstrap_data data;
    data.reset();
    qvo::msrv_run_options options;
    qvo::parse_command_line(options, data, argc, argv);

    if (options.print_url) return qvo::print_url_job();
    if (options.list_urls) return qvo::list_urls_job();
    if (options.dump_alert_rules) return qvo::dump_alert_rules_job(options);

    std::shared_ptr<qvo::settings_dir_helpers> dirs;
    // The server keeps no configuration file: its configuration and public
    // folders are its runtime data folder.
    if (!qvo::settings_dir_helpers::create(program, dirs, options.cfg_path,
                                           options.runtime_data_path, options.runtime_data_path,
                                           options.runtime_data_path))
        return -1;
    if (options.login_banner) return qvo::login_banner_job(options, *dirs);
    if (!migrate_legacy(*dirs)) return -1;
    if (options.dump_history) return qvo::dump_history_job(options);
    if (options.create_db) return qvo::create_db_job(dirs);
    if (!options.foreground) enter_program_folder();

    const int level = options.configure       ? qvo::log_level_error
                      : options.debug_logging ? qvo::log_level_debug
                                              : qvo::log_level_from_file;
    if (!qvo::setup_logging(dirs->static_data_dir() / "logcfg" / "logcfg_nmx.properties", dirs,
                            program, options.foreground, level)) {
        std::fputs("Specified config directory appears to be missing critical items, exiting.\n",
                   stderr);
        return 1;
    }
    if (!options.foreground)
        qvo::mini_dumper::set_log_file(qvo::log_file_path(dirs, program, ".log"));
    if (options.configure) {
        const int rc = qvo::configuration_run(*dirs, &data);
        data.reset();  // wipes the password
        return rc;
    }
    if (options.sim_history) return qvo::sim_history_job();

    service_holder = std::make_shared<qvo::msrv_service>(
        dirs->static_data_dir(), dirs->doc_dir(), dirs->runtime_data_dir(),
        dirs->config_dir() / "qvo-msrv-cfg.xml", dirs->public_dir());
    running_service = service_holder.get();
    int rc = 0;
    if (options.install)
        rc = service_holder->install_service() ? 0 : 1;
    else if (options.uninstall)
        rc = service_holder->uninstall_service() ? 0 : 2;
    else
        rc = service_holder->run(console_interrupt, options.run_as_service);
    running_service = nullptr;
    service_holder.reset();
    google::protobuf::ShutdownProtobufLibrary();
    return rc;
}
