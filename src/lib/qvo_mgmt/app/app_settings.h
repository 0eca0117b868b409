// The agent's site settings, read once from "qvo-agent-cfg.xml" in its
// configuration directory by the service's configure step, before any other
// thread starts, and only read afterwards (no lock).
//
// Elements looked for among the root's children (the root's name is not
// checked; an empty element counts as absent): "disabled-commands" (command
// names, each clearing its bit of command_mask), "firmware_directory",
// "first-push-time", "quorvic-discovery-enabled" ("true" in any case turns
// discovery on, any other text off), "smtp-settings" and
// "bugreport-push-interval" (a positive decimal number, else 1800).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/qvo_mgmt/app/service_config.h"
#include "lib/qvo_mgmt/app/smtp_settings.h"
#include "lib/qvo_mgmt/utility/text_utils.h"

namespace qvo {

// The command types a server may order, by name and bit.
extern const flag_name command_type_names[21];
inline constexpr std::uint64_t all_command_types = 0x5FEFC3F;

class app_settings : public service_config_base {
public:
    static std::shared_ptr<app_settings> instance();
    // Stores the process-wide configuration directory in config_dir.
    void set_config_dir();

    std::uint64_t command_mask = all_command_types;
    std::shared_ptr<std::string> first_push_time;
    std::shared_ptr<std::string> firmware_directory;
    bool discovery_enabled = true;
    std::shared_ptr<std::filesystem::path> config_dir;
    std::shared_ptr<smtp_settings> smtp;
    std::int32_t bugreport_push_interval = 1800;

    // Test hook: a fresh settings object with the values before reading.
    static void reset_for_test();

protected:
    bool read_config_from_xml(const TiXmlHandle& root) override;
};

}  // namespace qvo
