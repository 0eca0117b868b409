// qvo-agent: the management agent, run as a service or in the console.
#include <google/protobuf/stubs/common.h>
#include <log4cxx/logger.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>

#include "lib/qvo_mgmt/exception_handler/mini_dumper.h"
#include "util/qvo-agent/agent_options.h"
#include "util/qvo-agent/agent_service.h"
#include "util/qvo-agent/legacy_items.h"

namespace {

// Installed while static objects are constructed, so every crash is covered.
qvo::mini_dumper crash_filter("qvo-agent");

// Keeps the protocol-buffer library quiet while the program runs.
class protobuf_log_silencer {
public:
    protobuf_log_silencer() { google::protobuf::SetLogHandler(nullptr); }
};

}  // namespace

int main(int argc, char** argv) {
    qvo::run_options options;
    auto silencer = std::make_unique<protobuf_log_silencer>();
    int exit_code = 0;
    if (argc != 0 && !qvo::parse_command_line(argc, argv, options, exit_code)) return exit_code;
    if (options.verify_assert != 0) return 0;

    std::shared_ptr<qvo::settings_dir_helpers> dirs;
    if (!qvo::settings_dir_helpers::create("qvo-agent", dirs, options.static_data_path,
                                           options.runtime_data_path, "", ""))
        return -1;
    if (options.service_mode) {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) std::filesystem::current_path(exe.parent_path(), ec);  // a failure is harmless
    }
    if (!qvo::migrate_legacy_items(dirs)) return -1;

    OPENSSL_init_ssl(0, nullptr);
    unsigned char seed[64] = {};
    RAND_seed(seed, sizeof seed);

    if (!options.service_mode) {
        if (!qvo::init_agent_logging("qvo-agent", dirs, options.console, options.verbose)) {
            std::fputs(
                "Specified config directory appears to be missing critical items, exiting.\n",
                stderr);
            return 1;
        }
    }

    auto agent = std::make_shared<qvo::service>(
        dirs->static_data_dir(), dirs->doc_dir(), dirs->runtime_data_dir(), dirs->config_dir(),
        dirs->public_dir(), options.sim_endpoint, options.run_once, !options.output_path.empty(),
        options.output_path, options.debug);
    qvo::g_service = agent;
    if (options.install) {
        exit_code = agent->install_service() ? 0 : 1;
    } else if (options.uninstall) {
        exit_code = agent->uninstall_service() ? 0 : 2;
    } else {
        exit_code = agent->run(&qvo::stop_on_signal, options.service_mode);
    }
    qvo::g_service.reset();
    agent.reset();

    silencer.reset();
    google::protobuf::ShutdownProtobufLibrary();
    // OpenSSL 3 releases its own state at exit.

    const log4cxx::LoggerPtr main_logger = log4cxx::Logger::getLogger("main");
    if (!options.run_once && !main_logger->getAllAppenders().empty())
        LOG4CXX_INFO(main_logger, "terminated");
    return exit_code;
}

#if defined(__SANITIZE_ADDRESS__)
// The packaged log4cxx frees its rolling-file appender's private part through
// a base pointer of another size at exit (inside the library); that one check
// is off for this program in sanitizer builds.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
#endif
