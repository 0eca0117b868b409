// A configuration change asked for on the command line: one fixed record
// that the option parser fills, the configuration run checks, the hand-over
// copies byte for byte to a running server, and whoever applies it writes
// to the stores. Integers little-endian, texts NUL-terminated in 1024-byte
// fields (at most 1023 characters). The empty state asks for no change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qvo {

class general_cfg;
class local_user_manager;

struct config_bootstrap_data {
    static constexpr std::size_t text_size = 1024;

    std::uint32_t port;                  // 0: unchanged; else 1..49151
    std::int32_t remote_access;          // -1 unchanged, 0 off, 1 on
    std::int32_t auto_authorize_agents;  // -1 unchanged, 0 off, 1 on
    std::int32_t operational_mode;       // 0 unchanged; 1 vCenter, 2 appliance
    std::int32_t external_pki;           // 1 switches external PKI on
    std::uint8_t host_given;
    std::uint8_t password_given;
    std::uint8_t address_list_given;
    std::uint8_t show_address_list;
    char admin_password[text_size];
    char host[text_size];
    char address_list[text_size];
    char private_key_path[text_size];
    char ssl_cert_path[text_size];
    char ca_chain_path[text_size];

    // The empty state; also wipes every text field (the password among them).
    void reset();
    // Copies at most 1023 characters of `text` into `field`, NUL-terminated.
    static void set_text(char (&field)[text_size], const std::string& text);
};

static_assert(sizeof(config_bootstrap_data) == 6168, "the hand-over record has a fixed layout");
static_assert(offsetof(config_bootstrap_data, admin_password) == 24);
static_assert(offsetof(config_bootstrap_data, ca_chain_path) == 5144);

// Overwrites `size` bytes so that the compiler cannot drop the write.
void secure_wipe(void* data, std::size_t size);

// Applies the record to the general settings and the administrator's
// password; true when a setting that needs a listener restart was written.
bool write_bootstrap_data_to_repo(const config_bootstrap_data* data,
                                  std::shared_ptr<general_cfg> cfg,
                                  std::shared_ptr<local_user_manager> users);

}  // namespace qvo
