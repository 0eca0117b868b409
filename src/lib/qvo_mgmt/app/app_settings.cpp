#include "lib/qvo_mgmt/app/app_settings.h"

#include <log4cxx/logger.h>
#include <strings.h>
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>

#include "lib/qvo_mgmt/app/service_base.h"

namespace qvo {

const flag_name command_type_names[21] = {
    {0x1, "ATTACH_NMX"},
    {0x2, "DETACH_NMX"},
    {0x4, "FORMAT_NMX"},
    {0x8, "UPDATE_FW_NMX"},
    {0x10, "UPDATE_OBJ"},
    {0x20, "CREATE_SYSTEM_LOG"},
    {0x400, "CREATE_OBJ"},
    {0x800, "DESTROY_OBJ"},
    {0x1000, "CREATE_APPLIANCE_POOL"},
    {0x2000, "UPDATE_DRIVER_STACK"},
    {0x4000, "VALIDATE_SOFTWARE_UPDATE_APPLIANCE"},
    {0x8000, "DOWNLOAD_FIRMWARE_FILE"},
    {0x20000, "CONFIG_VM_SETTINGS"},
    {0x40000, "SCAN_HOST_OBJECTS"},
    {0x80000, "SETUP_ZOV_HOST"},
    {0x100000, "CONFIG_PHYSICAL_CACHE_DEV"},
    {0x200000, "META"},
    {0x400000, "SERIAL"},
    {0x800000, "PARALLEL"},
    {0x1000000, "CONFIG_PHYSICAL_CACHE"},
    {0x4000000, "SCAN_PHYSICAL_CACHE_DEVS"},
};

namespace {

std::shared_ptr<app_settings>& the_instance() {
    static std::shared_ptr<app_settings> settings;
    return settings;
}

// The text of a value element: the first child of the first child element of
// that name, when it is text; null otherwise.
const char* value_text(const TiXmlElement* root, const char* name) {
    if (!root) return nullptr;
    const TiXmlNode* node = root->FirstChild(name);
    if (!node || !node->ToElement()) return nullptr;
    const TiXmlNode* first = node->FirstChild();
    if (!first || !first->ToText()) return nullptr;
    const char* text = first->Value();
    return text && *text ? text : nullptr;
}

}  // namespace

std::shared_ptr<app_settings> app_settings::instance() {
    auto& settings = the_instance();
    if (!settings) settings = std::make_shared<app_settings>();
    return settings;
}

void app_settings::reset_for_test() {
    the_instance() = std::make_shared<app_settings>();
}

void app_settings::set_config_dir() {
    config_dir = std::make_shared<std::filesystem::path>(service_base::config_file);
}

bool app_settings::read_config_from_xml(const TiXmlHandle& handle) {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("app_settings");
    const TiXmlElement* root = handle.ToElement();

    const TiXmlNode* disabled = root ? root->FirstChild("disabled-commands") : nullptr;
    if (disabled && disabled->ToElement()) {
        for (const TiXmlElement* command = disabled->FirstChildElement("command"); command;
             command = command->NextSiblingElement("command")) {
            const char* name = command->GetText();
            if (!name) continue;
            for (const auto& entry : command_type_names)
                if (std::strcmp(entry.name, name) == 0) command_mask &= ~entry.value;
            LOG4CXX_INFO(logger, "Disabled command: " << name);
        }
    }
    if (const char* text = value_text(root, "firmware_directory"))
        firmware_directory = std::make_shared<std::string>(text);
    if (const char* text = value_text(root, "first-push-time"))
        first_push_time = std::make_shared<std::string>(text);
    if (const char* text = value_text(root, "quorvic-discovery-enabled")) {
        discovery_enabled = strcasecmp(text, "true") == 0;
        LOG4CXX_INFO(logger, "Quorvic discovery is explicitly "
                                 << (discovery_enabled ? "enabled." : "disabled."));
    }
    const TiXmlNode* smtp_node = root ? root->FirstChild("smtp-settings") : nullptr;
    if (smtp_node && smtp_node->ToElement())
        smtp = std::make_shared<smtp_settings>(*smtp_node->ToElement());
    bugreport_push_interval = 1800;
    if (const char* text = value_text(root, "bugreport-push-interval")) {
        const long value = std::strtol(text, nullptr, 10);
        if (value > 0 && value <= 0x7FFFFFFF)
            bugreport_push_interval = static_cast<std::int32_t>(value);
    }
    return true;
}

}  // namespace qvo
