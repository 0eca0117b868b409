#include "lib/qvo_mgmt/mobj/update_intervals.h"

#include <map>
#include <mutex>

namespace qvo {

namespace {

struct interval_row {
    const char* setting;
    int seconds;
};

// Recache intervals, by product section and object type name.
constexpr interval_row recache_rows[] = {
    {"kbl:nmx", 15},
    {"kbl:adapter", 15},
    {"kbl:vsu", 15},
    {"kbl_os:cluster", 3600},
    {"kbl_os:disk", 3600},
    {"kbl_os:extent", 3600},
    {"kbl_os:file_system", 3600},
    {"kbl_os:pool", 3600},
    {"kbl_os:pool_volume", 3600},
    {"kbl_os:raid", 3600},
    {"kbl_trelm:appliance", 15},
    {"kbl_trelm:initiator", 15},
    {"kbl_trelm:initiator_group", 15},
    {"kbl_trelm:lun", 15},
    {"kbl_trelm:target", 60},
    {"frw:cache_instance_stats", 1},
    {"frw:cache_primary", 300},
    {"frw:frw_cache_instance", 15},
    {"frw:physical_cache_dev", 15},
    {"frw:physical_cache_pool", 15},
    {"frw:zov_host", 15},
    {"frw:frw_driver", 86400},
    {"frw:zov", 86400},
    {"frw:software", 60},
    {"frw:vm", 60},
    {"frw:vcenter", 3600},
    {"mgmt:agent_push_info", 30},
};

// Field-group intervals, by object type and group name.
constexpr interval_row group_rows[] = {
    {"nmx:nmx_state", 1},
    {"nmx:nmx_usage", 1},
    {"nmx:nmx_errors", 1},
    {"nmx:nmx_warnings", 1},
    {"nmx:nmx_fw_applied", 1},
    {"nmx:nmx_performance", 1},
    {"nmx:nmx_performance_timestamp", 1},
    {"nmx:nmx_write_throttling", 15},
    {"nmx:nmx_fw_avail", 15},
    {"nmx:nmx_info", 15},
    {"nmx:nmx_beacon", 60},
    {"nmx:nmx_hardware_info", 60},
    {"nmx:nmx_lifetime_extender", 60},
    {"nmx:nmx_health", 300},
    {"nmx:nmx_groomer", 300},
    {"nmx:nmx_dynamic_pci", 600},
    {"nmx:nmx_write_regulation_info", 3600},
    {"nmx:nmx_cfg_prealloc", 86400},
    {"nmx:nmx_client_info", 86400},
    {"adapter:adapter_hardware_info", 60},
    {"adapter:adapter_dynamic_pci", 60},
    {"vsu:vsu_client_status", 1},
    {"host:host_ram", 10},
    {"host:host_driver", 10},
    {"host:host_cluster", 60},
    {"host:host_trim", 300},
    {"host:host_dynamic_data", 300},
    {"file_system:file_system_all", 3600},
    {"cluster:cluster_info", 3600},
    {"pool:pool_capacity", 15},
    {"pool:pool_errors", 15},
    {"pool:pool_ids", 15},
    {"pool:pool_dynamic", 3600},
    {"pool_volume:pool_volume_errors", 15},
    {"pool_volume:pool_volume_ha", 15},
    {"pool_volume:pool_volume_id", 15},
    {"pool_volume:pool_volume_scsi", 15},
    {"pool_volume:pool_volume_dynamic", 3600},
    {"raid:raid_errors", 15},
    {"appliance:appliance_dynamic", 15},
    {"target:target_dynamic", 15},
    {"initiator:initiator_dynamic", 15},
    {"initiator_group:initiator_group_dynamic", 15},
    {"lun:lun_dynamic", 15},
    {"port:port_dynamic", 1},
    {"port:port_performance_rate", 1},
    {"port:port_performance_timestamp", 1},
    {"snmp_settings:snmp_settings_dynamic", 30},
    {"chassis:chassis_dynamic", 60},
    {"fan:fan_dynamic", 60},
    {"psu:psu_dynamic", 60},
    {"temp_sensor:temp_sensor_dynamic", 60},
    {"boot_raid:boot_raid_dynamic", 60},
    {"cna:cna_dynamic", 120},
    {"frw_cache_instance:frw_cache_instance_dynamic", 15},
    {"frw_cache_instance:frw_cache_instance_errors", 15},
    {"frw_driver:frw_driver_dynamic", 15},
    {"frw_driver:frw_driver_errors", 15},
    {"frw_driver:frw_driver_warnings", 15},
    {"cache_primary:cache_primary_dynamic", 60},
    {"cache_instance_stats:cache_instance_stats_dynamic", 1},
    {"physical_cache_dev:physical_cache_dev_dynamic", 30},
    {"physical_cache_pool:physical_cache_pool_dynamic", 15},
    {"physical_cache_pool:physical_cache_pool_errors", 15},
    {"vcenter:vcenter_info", 60},
    {"vm:vm_info", 60},
    {"zov:zov_info", 60},
    {"zov_host:zov_host_dynamic", 15},
};

struct group_cache {
    std::mutex lock;
    std::map<std::string, int> read;
};

group_cache& groups() {
    static group_cache cache;
    return cache;
}

}  // namespace

std::optional<int> default_update_interval(const std::string& setting) {
    for (const auto& row : recache_rows)
        if (setting == row.setting) return row.seconds;
    for (const auto& row : group_rows)
        if (setting == row.setting) return row.seconds;
    return std::nullopt;
}

int update_interval(const std::shared_ptr<ini_parser>& settings, const std::string& setting) {
    const int def = default_update_interval(setting).value_or(0);
    return settings ? settings->get_int(setting, def) : def;
}

int field_group_interval(const std::shared_ptr<ini_parser>& settings, const std::string& group) {
    auto& cache = groups();
    std::lock_guard<std::mutex> lock(cache.lock);
    auto it = cache.read.find(group);
    if (it != cache.read.end()) return it->second;
    const int seconds = update_interval(settings, group);
    cache.read.emplace(group, seconds);
    return seconds;
}

void clear_field_group_intervals_for_test() {
    auto& cache = groups();
    std::lock_guard<std::mutex> lock(cache.lock);
    cache.read.clear();
}

}  // namespace qvo
