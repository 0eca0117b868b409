// The DNS-SD library bound at run time: avahi's Bonjour-compatible
// libdns_sd.so.1 in place of the platform's dnssd.dll. The wrappers answer
// -65537 (service not running) while the library or a function is missing.
// A table of functions may be put in place of the library by tests.
//
// Thread safety: a reader-writer lock guards the table; loading and
// unloading take it exclusively.
#pragma once

#include <cstdint>

namespace qvo {

struct dns_service;  // the library's opaque registration
using dns_service_ref = dns_service*;
using dns_register_reply = void (*)(dns_service_ref ref, std::uint32_t flags, std::int32_t error,
                                    const char* name, const char* regtype, const char* domain,
                                    void* context);

struct dns_sd_functions {
    std::int32_t (*register_service)(dns_service_ref* ref, std::uint32_t flags,
                                     std::uint32_t interface_index, const char* name,
                                     const char* regtype, const char* domain, const char* host,
                                     std::uint16_t port_network_order, std::uint16_t txt_length,
                                     const void* txt, dns_register_reply reply, void* context);
    std::int32_t (*process_result)(dns_service_ref ref);
    int (*ref_sock_fd)(dns_service_ref ref);
    void (*ref_deallocate)(dns_service_ref ref);
};

inline constexpr std::int32_t dns_no_error = 0;
inline constexpr std::int32_t dns_service_not_running = -65537;
inline constexpr std::int32_t dns_name_conflict = -65548;
inline constexpr const char* service_type = "_qvomgmt_http._tcp";

// 0 on success; -1 (logged at info) when the library or a function is missing.
int bonjour_load();
void bonjour_unload();
// Test hook: a table used instead of the library (null restores the library).
void set_dns_sd_functions_for_test(const dns_sd_functions* table);

std::int32_t bonjour_service_register(dns_service_ref* ref, const char* name,
                                      std::uint16_t port_network_order, std::uint16_t txt_length,
                                      const void* txt, dns_register_reply reply, void* context);
int bonjour_service_ref_sock_fd(dns_service_ref ref);
std::int32_t bonjour_service_process_result(dns_service_ref ref);
void bonjour_service_ref_deallocate(dns_service_ref ref);

// Whether the host's responder runs: avahi-daemon's pid file (QVO_AVAHI_PID_FILE,
// else /run/avahi-daemon/pid) names a live process.
bool bonjour_service_running();

}  // namespace qvo
