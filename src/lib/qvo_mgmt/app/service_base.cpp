#include "lib/qvo_mgmt/app/service_base.h"

#include "lib/qvo_mgmt/app/interrupt_relay.h"

namespace qvo {

std::filesystem::path service_base::static_data_dir;
std::filesystem::path service_base::doc_data_dir;
std::filesystem::path service_base::runtime_data_dir;
std::filesystem::path service_base::config_file;
std::filesystem::path service_base::public_dir;

namespace {

// The frame's debug lines are written only when an appender is attached to
// its own logger, not inherited from an ancestor.
bool own_appender(const log4cxx::LoggerPtr& logger) {
    return logger && !logger->getAllAppenders().empty();
}

// "x/resources/" is stored as "x/resources".
std::filesystem::path without_trailing_separator(const std::filesystem::path& p) {
    if (!p.empty() && !p.has_filename() && p.has_parent_path() && p != p.root_path())
        return p.parent_path();
    return p;
}

}  // namespace

service_base::service_base(const std::string& name_, const std::filesystem::path& static_data,
                           const std::filesystem::path& doc_data,
                           const std::filesystem::path& runtime_data,
                           const std::filesystem::path& config,
                           const std::filesystem::path& public_data)
    : name(name_),
      svc_mgr(std::make_shared<background_svc_mgr_win>(name_)),
      logger(log4cxx::Logger::getLogger("service_base")) {
    init_settings_dirs(static_data, doc_data, runtime_data, config, public_data);
}

void service_base::init_settings_dirs(const std::filesystem::path& static_data,
                                      const std::filesystem::path& doc_data,
                                      const std::filesystem::path& runtime_data,
                                      const std::filesystem::path& config,
                                      const std::filesystem::path& public_data) {
    struct slot {
        std::filesystem::path& value;
        const std::filesystem::path& given;
        const char* label;
        bool log_always;
    } slots[] = {
        {static_data_dir, static_data, "static data dir: ", false},
        {doc_data_dir, doc_data, "doc data dir: ", false},
        {runtime_data_dir, runtime_data, "runtime data dir: ", false},
        {config_file, config, "config file: ", true},
        {public_dir, public_data, "public dir: ", false},
    };
    const bool log = own_appender(logger);
    for (auto& s : slots) {
        const bool was_set = !s.value.empty();
        if (!was_set) s.value = without_trailing_separator(s.given);
        if (log && !s.value.empty() && (s.log_always || !was_set))
            LOG4CXX_DEBUG(logger, s.label << s.value.string());
    }
}

void service_base::reset_settings_dirs_for_test() {
    static_data_dir.clear();
    doc_data_dir.clear();
    runtime_data_dir.clear();
    config_file.clear();
    public_dir.clear();
}

bool service_base::init(int, const std::vector<std::string>&) {
    return true;
}

bool service_base::configure() {
    return true;
}

int service_base::run(void (*handler)(int), bool as_service) {
    if (own_appender(logger)) LOG4CXX_DEBUG(logger, "run()");
    control_handler = handler;
    if (!configure()) return 1;
    if (!as_service) {
        interrupt_relay relay(control_handler);
        return run_();
    }
    return svc_mgr->run_as_service(
        [this] {
            interrupt_relay relay(control_handler);
            return run_();
        },
        [this](int argc, char** argv) {
            std::vector<std::string> args(argv, argv + argc);
            return init(argc, args);
        },
        [this] { stop(); });
}

}  // namespace qvo
