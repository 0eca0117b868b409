// The object-type names of the filter language: one constant table, in
// ascending type number, of canonical names and their accepted spellings.
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "lib/qvo_mgmt/mobj/object_types.h"

namespace qvo {

namespace {

struct filter_name_row {
    std::int32_t type;
    std::vector<std::string> spellings;  // the canonical name first
};

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The rule: canonical, upper case, capitalised words run together, and
// (with underscores) the words run together in lower case.
filter_name_row by_rule(std::int32_t type, const std::string& name,
                        std::vector<std::string> extra = {}, const char* capitalised = nullptr) {
    std::string cap, joined;
    bool start = true;
    for (char c : name) {
        if (c == '_') {
            start = true;
            continue;
        }
        cap += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        joined += c;
        start = false;
    }
    filter_name_row row{type, {name, upper(name), capitalised ? capitalised : cap}};
    if (name.find('_') != std::string::npos) row.spellings.push_back(joined);
    for (auto& e : extra) row.spellings.push_back(std::move(e));
    return row;
}

const std::vector<filter_name_row>& table() {
    static const std::vector<filter_name_row> rows = {
        by_rule(1, "host", {"agent", "Agent", "AGENT"}),
        by_rule(2, "nmx", {"Oska Dim", "OSKA DIM", "Oskadim", "OSKADIM", "oskadim"}),
        by_rule(3, "label_assoc"),
        by_rule(4, "label"),
        by_rule(5, "command", {"operation", "Operation", "OPERATION"}),
        by_rule(6, "adapter", {"PCI Adapter", "PCI ADAPTER"}),
        by_rule(8, "alert_history"),
        by_rule(9, "alert_rule", {"alert_trigger"}),
        by_rule(10, "alert_subscription"),
        by_rule(11, "alert_email_subscriber"),
        by_rule(12, "agent_push_info"),
        by_rule(13, "vsu"),
        by_rule(24, "disk"),
        by_rule(25, "extent"),
        by_rule(26, "raid"),
        by_rule(27, "pool"),
        by_rule(28, "pool_volume"),
        by_rule(29, "file_system"),
        by_rule(30, "nmx_pool_rel"),
        by_rule(31, "nmx_raid_rel"),
        by_rule(32, "cluster"),
        by_rule(34, "zms_config"),
        by_rule(35, "zms_contact"),
        by_rule(38, "appliance"),
        by_rule(41, "target"),
        by_rule(42, "initiator"),
        by_rule(43, "lun"),
        by_rule(44, "lun_initiator_rel"),
        by_rule(45, "initiator_group"),
        by_rule(46, "cna"),
        by_rule(47, "port"),
        by_rule(48, "snmp_settings"),
        by_rule(49, "pellix_software"),
        by_rule(50, "pellix_software_appliance_rel"),
        by_rule(53, "cache_primary"),
        by_rule(54, "frw_cache_instance"),
        by_rule(55, "frw_driver"),
        by_rule(56, "physical_cache_dev"),
        by_rule(57, "physical_cache_pool"),
        by_rule(59, "vcenter"),
        by_rule(60, "vm"),
        by_rule(61, "software"),
        by_rule(63, "zov_host"),
        by_rule(67, "cache_instance_stats"),
        by_rule(72, "drive"),
        by_rule(73, "chassis"),
        by_rule(74, "fan"),
        by_rule(75, "psu"),
        by_rule(76, "temp_sensor"),
        by_rule(77, "boot_raid"),
        by_rule(79, "zov"),
        by_rule(80, "t10pi", {}, "T10Pi"),
    };
    return rows;
}

}  // namespace

std::int32_t managed_object_type::from_filter_name(const std::string& name) {
    for (const auto& row : table())
        for (const auto& s : row.spellings)
            if (s == name) return row.type;
    return 0;
}

std::shared_ptr<std::string> managed_object_type::to_filter_name(std::int32_t type) {
    for (const auto& row : table())
        if (row.type == type) return std::make_shared<std::string>(row.spellings.front());
    return {};
}

}  // namespace qvo
