#include "lib/qvo_mgmt/mobj/object_types.h"

#include <array>
#include <utility>

namespace qvo {

namespace {

struct type_name {
    std::int32_t type;
    const char* name;
};

// The type-name table of the wire schema; values without a row have no name.
constexpr type_name type_names[] = {
    {0, "NONE"},
    {1, "HOST"},
    {2, "NMX"},
    {3, "LABEL_ASSOC"},
    {4, "LABEL"},
    {5, "COMMAND"},
    {6, "ADAPTER"},
    {8, "ALERT_HISTORY"},
    {9, "ALERT_RULE"},
    {10, "ALERT_SUBSCRIPTION"},
    {11, "ALERT_EMAIL_SUBSCRIBER"},
    {12, "AGENT_PUSH_INFO"},
    {13, "VSU"},
    {16, "BUG_REPORT"},
    {17, "NMX_ATTACH"},
    {18, "NMX_DETACH"},
    {19, "NMX_FORMAT"},
    {20, "NMX_UPDATE"},
    {24, "DISK"},
    {25, "EXTENT"},
    {26, "RAID"},
    {27, "POOL"},
    {28, "POOL_VOLUME"},
    {29, "FILE_SYSTEM"},
    {30, "NMX_POOL_REL"},
    {31, "NMX_RAID_REL"},
    {32, "CLUSTER"},
    {34, "ZMS_CONFIG"},
    {35, "ZMS_CONTACT"},
    {36, "POOL_EDITOR"},
    {37, "RAID_EDITOR"},
    {38, "APPLIANCE"},
    {39, "APPLIANCE_CREATE_POOL"},
    {40, "POOL_VOLUME_EDITOR"},
    {41, "TARGET"},
    {42, "INITIATOR"},
    {43, "LUN"},
    {44, "LUN_INITIATOR_REL"},
    {45, "INITIATOR_GROUP"},
    {46, "CNA"},
    {47, "PORT"},
    {48, "SNMP_SETTINGS"},
    {49, "PELLIX_SOFTWARE"},
    {50, "PELLIX_SOFTWARE_APPLIANCE_REL"},
    {51, "APPLIANCE_VALIDATE_SOFTWARE_UPDATE"},
    {52, "HOST_DOWNLOAD_FIRMWARE"},
    {53, "CACHE_PRIMARY"},
    {54, "FRW_CACHE_INSTANCE"},
    {55, "FRW_DRIVER"},
    {56, "PHYSICAL_CACHE_DEV"},
    {57, "PHYSICAL_CACHE_POOL"},
    {59, "VCENTER"},
    {60, "VM"},
    {61, "SOFTWARE"},
    {62, "VM_CONFIG"},
    {63, "ZOV_HOST"},
    {64, "HOST_FETCH_ONCE"},
    {65, "ZOV_HOST_SETUP"},
    {66, "PHYSICAL_CACHE_DEV_CONFIG"},
    {67, "CACHE_INSTANCE_STATS"},
    {68, "PHYSICAL_CACHE_CONFIG"},
    {71, "RESCAN_HBA"},
    {72, "DRIVE"},
    {73, "CHASSIS"},
    {74, "FAN"},
    {75, "PSU"},
    {76, "TEMP_SENSOR"},
    {77, "BOOT_RAID"},
    {79, "ZOV"},
    {80, "T10PI"},
};

// Product bits in the order their names are written.
constexpr std::array<std::pair<std::uint64_t, const char*>, 5> product_names = {{
    {product_kbl, "KBL"},
    {product_kbl_trelm, "KBL_TRELM"},
    {product_frw, "FRW"},
    {product_mgmt, "MGMT"},
    {product_kbl_os, "KBL_OS"},
}};

}  // namespace

std::string managed_object_type::to_string(std::int32_t type) {
    for (const auto& row : type_names) {
        if (row.type == type) return row.name;
    }
    return "?unknown";
}

std::string sdk_product_type::mask_to_string(std::uint64_t mask) {
    std::string out;
    for (const auto& [bit, name] : product_names) {
        if ((mask & bit) == 0) continue;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

std::set<std::uint64_t> sdk_product_type::set_from_mask(std::uint64_t mask) {
    std::set<std::uint64_t> out;
    for (const auto& [bit, name] : product_names) {
        if (mask & bit) out.insert(bit);
    }
    return out;
}

}  // namespace qvo
