#include "lib/qvo_mgmt_server/remote/discovery/bonjour_abstraction.h"

#include <dlfcn.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <shared_mutex>

#include "lib/qvo_mgmt_server/common/msrv_log.h"

namespace qvo {

namespace {
const char* const library_name = "libdns_sd.so.1";
std::shared_mutex table_lock;
void* library = nullptr;
dns_sd_functions loaded{};
const dns_sd_functions* test_table = nullptr;
bool loaded_ok = false;

const dns_sd_functions* table() {
    if (test_table) return test_table;
    return loaded_ok ? &loaded : nullptr;
}
}  // namespace

int bonjour_load() {
    std::unique_lock<std::shared_mutex> guard(table_lock);
    if (test_table || loaded_ok) return 0;
    auto logger = log4cxx::Logger::getLogger("bonjour_abstraction");
    library = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        MSRV_LOG_INFO(
            logger, std::string("Failed to dynamically link ") + library_name + ": " + ::dlerror());
        return -1;
    }
    loaded.register_service =
        reinterpret_cast<decltype(loaded.register_service)>(::dlsym(library, "DNSServiceRegister"));
    loaded.process_result = reinterpret_cast<decltype(loaded.process_result)>(
        ::dlsym(library, "DNSServiceProcessResult"));
    loaded.ref_sock_fd =
        reinterpret_cast<decltype(loaded.ref_sock_fd)>(::dlsym(library, "DNSServiceRefSockFD"));
    loaded.ref_deallocate = reinterpret_cast<decltype(loaded.ref_deallocate)>(
        ::dlsym(library, "DNSServiceRefDeallocate"));
    if (!loaded.register_service || !loaded.process_result || !loaded.ref_sock_fd ||
        !loaded.ref_deallocate || !::dlsym(library, "DNSServiceBrowse") ||
        !::dlsym(library, "DNSServiceResolve")) {
        MSRV_LOG_INFO(logger, std::string("Failed to locate all symbols in ") + library_name);
        ::dlclose(library);
        library = nullptr;
        loaded = {};
        return -1;
    }
    loaded_ok = true;
    return 0;
}

void bonjour_unload() {
    std::unique_lock<std::shared_mutex> guard(table_lock);
    loaded = {};
    loaded_ok = false;
    if (library) ::dlclose(library);
    library = nullptr;
}

void set_dns_sd_functions_for_test(const dns_sd_functions* t) {
    std::unique_lock<std::shared_mutex> guard(table_lock);
    test_table = t;
}

std::int32_t bonjour_service_register(dns_service_ref* ref, const char* name,
                                      std::uint16_t port_network_order, std::uint16_t txt_length,
                                      const void* txt, dns_register_reply reply, void* context) {
    std::shared_lock<std::shared_mutex> guard(table_lock);
    const auto* t = table();
    if (!t || !t->register_service) return dns_service_not_running;
    // No automatic renaming: the publisher renames on conflicts itself. The
    // responder's library refuses the no-rename flag (8) as unsupported, and
    // given a name it reports a conflict instead of renaming, so no flag
    // asks for the same.
    return t->register_service(ref, 0, 0, name, service_type, nullptr, nullptr, port_network_order,
                               txt_length, txt, reply, context);
}

int bonjour_service_ref_sock_fd(dns_service_ref ref) {
    std::shared_lock<std::shared_mutex> guard(table_lock);
    const auto* t = table();
    return t && t->ref_sock_fd ? t->ref_sock_fd(ref) : dns_service_not_running;
}

std::int32_t bonjour_service_process_result(dns_service_ref ref) {
    std::shared_lock<std::shared_mutex> guard(table_lock);
    const auto* t = table();
    return t && t->process_result ? t->process_result(ref) : dns_service_not_running;
}

void bonjour_service_ref_deallocate(dns_service_ref ref) {
    std::shared_lock<std::shared_mutex> guard(table_lock);
    const auto* t = table();
    if (t && t->ref_deallocate) t->ref_deallocate(ref);
}

bool bonjour_service_running() {
    const char* override_path = std::getenv("QVO_AVAHI_PID_FILE");
    std::ifstream in(override_path ? override_path : "/run/avahi-daemon/pid");
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace qvo
