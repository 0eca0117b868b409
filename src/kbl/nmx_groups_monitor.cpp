// Device monitoring groups: system monitor alarms and set points, PCIe errors,
// environment, PCI identity and link, traffic counters, write regulation and
// throttling, and the derived error, warning and information bit sets.
#include <cstdio>
#include <ctime>

#include "kbl/error_table.h"
#include "kbl/nmx_groups.h"
#include "kbl/nmx_handle.h"
#include "kbl/record.h"
#include "kbl/requests.h"

namespace kbl {

float monitor_temperature(std::uint16_t raw) {
    const float v = static_cast<float>(raw >> 6);
    return (v * 503.975f) * (1.0f / 1024.0f) - 273.15f;
}

float monitor_voltage(std::uint16_t raw) {
    const float v = static_cast<float>(raw >> 6);
    return (v * (1.0f / 1024.0f)) * 3.0f;
}

std::string pci_address_text(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    char text[16];
    std::snprintf(text, sizeof(text), "%02x:%02x.%x", bus, device, function);
    return text;
}

namespace {

std::uint64_t load_alarm(nmx_handle& h, qvo_error* error) {
    api::setpoint_record r{};
    if (std::uint64_t code = request_group(h, 6, req::setpoint, &r, error)) return code;
    const std::uint32_t flags = r.code;
    h.set_u32_value(32, flags);
    const std::uint16_t reading = r.reading;
    if (flags & 0x9) h.set_float_value(33, monitor_temperature(reading));
    if (flags & 0x6) h.set_float_value(33, monitor_voltage(reading));
    return 0;
}

std::uint64_t load_setpoints(nmx_handle& h, std::uint16_t group, std::uint32_t selector, qvo_error* error) {
    api::setpoint_record r{};
    r.code = selector;
    r.low = -1;
    r.high = 0xFFFF;
    r.read_only = 1;
    if (std::uint64_t code = request_group(h, group, req::setpoint, &r, error)) return code;
    const auto low = static_cast<std::uint16_t>(r.low);
    const std::uint16_t high = r.high;
    switch (group) {
    case 38: {
        const float x = monitor_temperature(high) + 0.5f;
        h.set_float_value(378, x);
        h.set_float_value(376, x - 5.0f);
        h.set_float_value(375, (x - 5.0f) * 0.9f);
        h.set_float_value(377, monitor_temperature(low));
        break;
    }
    case 31:
        h.set_float_value(280, monitor_temperature(high));
        h.set_float_value(281, monitor_temperature(low));
        break;
    case 34: h.set_float_value(311, static_cast<float>(high / 1000.0)); break;
    case 42:
        h.set_float_value(399, monitor_voltage(high));
        h.set_float_value(400, monitor_voltage(low));
        break;
    case 41:
        h.set_float_value(394, monitor_voltage(high));
        h.set_float_value(395, monitor_voltage(low));
        break;
    default: break;
    }
    return 0;
}

std::uint64_t load_pcie_errors(nmx_handle& h, qvo_error* error) {
    api::pcie_errors_record r{};
    if (std::uint64_t code = request_group(h, 12, req::get_pcie_errors, &r, error)) return code;
    const std::uint32_t bits = r.error_bits;
    h.set_u8_flag(136, bits ? 1 : 0);
    h.set_u8_flag(135, bits & 1);
    h.set_u8_flag(138, (bits >> 1) & 1);
    h.set_u8_flag(137, (bits >> 2) & 1);
    h.set_u8_flag(139, (bits >> 3) & 1);
    return 0;
}

std::uint64_t load_environment(nmx_handle& h, qvo_error* error) {
    api::sensors_record r{};
    if (std::uint64_t code = request_group(h, 20, req::get_sensors, &r, error)) return code;
    h.set_float_value(373, monitor_temperature(r.temperature));
    h.set_float_value(374, monitor_temperature(r.temperature_peak));
    const struct {
        std::uint32_t attribute;
        std::uint16_t raw;
    } volts[] = {{396, r.vccint_average}, {397, r.vccint_minimum}, {398, r.vccint_peak},
                 {391, r.vccaux_average}, {392, r.vccaux_minimum}, {393, r.vccaux_peak}};
    for (const auto& v : volts)
        if (v.raw) h.set_float_value(v.attribute, monitor_voltage(v.raw));
    const std::uint32_t reason = r.throttle_reason;
    h.set_u64_value(380, reason == 1 || reason == 2 ? reason : 0);
    h.set_u32_value(256, r.nand_threshold_c);
    h.set_u32_value(255, r.nand_temperature_c);
    h.set_u32_value(257, r.nand_throttle_start_c);
    h.set_u32_value(27, r.controller_limit_c);
    h.set_u32_value(28, r.controller_throttle_start_c);
    return 0;
}

std::uint64_t load_pci_identity(nmx_handle& h, qvo_error* error) {
    api::pci_address_record r{};
    if (std::uint64_t code = request_group(h, 32, req::get_pci_address, &r, error)) return code;
    h.set_u8_flag(293, r.bus);
    h.set_u8_flag(294, r.device);
    h.set_u8_flag(296, r.function);
    h.cache_string(292, pci_address_text(r.bus, r.device, r.function).c_str(), 32);
    h.set_u16_value(300, static_cast<std::uint16_t>(r.vendor_id));
    h.set_u16_value(295, static_cast<std::uint16_t>(r.device_id));
    h.set_u16_value(299, r.subsystem_vendor_id);
    h.set_u16_value(298, r.subsystem_id);
    if (r.adapter_index) h.set_u8_flag(297, r.adapter_index);
    return 0;
}

std::uint64_t load_link(nmx_handle& h, qvo_error* error) {
    api::pcie_caps_record r{};
    if (std::uint64_t code = request_group(h, 36, req::get_pcie_caps, &r, error)) return code;
    const std::uint32_t speed = r.link_speed;
    int index = 0;
    if (speed >= 1 && speed <= 3) {
        index = static_cast<int>(speed) - 1;
        h.set_u64_value(304, static_cast<std::uint64_t>(index));
    }
    const auto lanes = static_cast<std::uint8_t>(r.link_width);
    h.set_u8_flag(303, lanes);
    if (!h.group_loaded(28)) h.load_attribute_group(28, nullptr);
    std::uint32_t required_cached = 0;
    const float required = h.cached_u32(332, &required_cached) ? static_cast<float>(required_cached) : 1000.0f;
    static const float rates[] = {2.5f, 5.0f, 8.0f};
    static const float efficiency[] = {0.8f, 0.8f, 0.9846154f};
    const float bandwidth = rates[index] * efficiency[index] * 0.125f * static_cast<float>(lanes) * 1000.0f;
    if (bandwidth > 0.0f) {
        h.set_float_value(302, bandwidth);
        h.set_u64_value(301, required <= bandwidth ? 2 : bandwidth >= 250.0f ? 1 : 0);
    }
    const std::uint32_t milliwatts = r.slot_power_mw;
    if (milliwatts) h.set_float_value(305, static_cast<float>(milliwatts / 1000.0));
    return 0;
}

std::uint64_t load_traffic(nmx_handle& h, qvo_error* error) {
    api::statistics_record r{};
    if (std::uint64_t code = request_group(h, 40, req::get_statistics, &r, error)) return code;
    const struct {
        std::uint32_t attribute;
        std::uint64_t value;
    } counters[] = {{388, r.physical_written},  {385, r.logical_written},   {387, r.physical_read},
                    {384, r.logical_read},      {350, r.write_operations},  {348, r.read_operations},
                    {345, r.erased_bytes},      {344, r.copied_bytes},      {346, r.masked_read_bytes},
                    {347, r.masked_read_valid_bytes}, {325, r.memory_bytes}, {326, r.memory_peak_bytes}};
    for (const auto& c : counters) h.set_u64_value(c.attribute, c.value);
    h.set_u32_value(327, r.endurance_days);
    h.set_u64_value(349, r.zero_read_bytes);
    std::uint32_t terabytes = 0;
    if (h.load_attribute(328, nullptr) != 0 || !h.cached_u32(328, &terabytes)) return 0;
    const float rated = static_cast<float>(terabytes) * 1.0e12f;
    if (rated > 0.0f)
        h.set_float_value(329, (1.0f - static_cast<float>(r.physical_written) / rated) * 100.0f);
    return 0;
}

std::uint64_t load_regulation(nmx_handle& h, qvo_error* error) {
    write_regulation summary{};
    const int result = read_write_regulation(h.device_handle(), &summary);
    if (result != 0) return h.record_group_code(46, code_of_errno(result), error);
    h.record_group_code(46, 0, error);
    h.set_u16_value(415, summary.total.average_seconds);
    h.set_u64_value(424, summary.total.update_accumulator);
    h.set_u64_value(425, summary.total.update_count);
    h.set_power_regulated(summary.power.state == 1);
    const struct {
        const write_regulation_group& g;
        std::uint32_t pct, level;
    } rows[] = {{summary.total, 422, 423}, {summary.thermal, 420, 421}, {summary.power, 418, 419}};
    for (const auto& row : rows) {
        h.set_float_value(row.pct, row.g.average_pct);
        if (row.g.level == 0) h.set_u64_value(row.level, 0);
        else if (row.g.level == 10 || row.g.level == 20 || row.g.level == 30) h.set_u64_value(row.level, 1);
    }
    return 0;
}

std::uint64_t load_throttling(nmx_handle& h, qvo_error* error) {
    api::throttle_info_record r{};
    if (std::uint64_t code = request_group(h, 47, req::get_throttle_info, &r, error)) return code;
    const std::uint32_t state = r.state, reason = r.reason;
    h.set_u64_value(429, state == 1 || state == 2 ? state : 0);
    h.set_u64_value(428, reason >= 1 && reason <= 8 ? reason : reason == 10 ? 9 : 0);
    const std::uint64_t power = r.power_events, thermal = r.thermal_events;
    h.set_u64_value(413, power);
    h.set_u64_value(426, thermal);
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    if (power) h.set_u32_value(414, static_cast<std::uint32_t>(now - r.power_last));
    if (thermal) h.set_u32_value(427, static_cast<std::uint32_t>(now - r.thermal_last));
    return 0;
}

// Loads `a` without a record and reads it; false when it is not there.
template <typename T>
bool value_of(nmx_handle& h, std::uint32_t a, T* out) {
    h.load_attribute(a, nullptr);
    if constexpr (std::is_same_v<T, std::uint64_t>) return h.cached_u64(a, out);
    else if constexpr (std::is_same_v<T, std::uint32_t>) return h.cached_u32(a, out);
    else if constexpr (std::is_same_v<T, std::uint8_t>) return h.cached_u8(a, out);
    else return h.cached_float(a, out);
}

std::uint64_t load_errors(nmx_handle& h, qvo_error* error) {
    std::uint64_t bits = 0, u64 = 0;
    std::uint32_t u32 = 0;
    std::uint8_t u8 = 0;
    if (value_of(h, 179, &u64) && u64 == 6) bits |= 0x1;
    if (value_of(h, 301, &u64) && u64 == 0) bits |= 0x2;
    if (value_of(h, 429, &u64) && u64 == 1) bits |= 0x4;
    if (value_of(h, 429, &u64) && u64 == 2) bits |= 0x8;
    if (value_of(h, 32, &u32)) {
        if (u32 & 0x1) bits |= 0x10;
        if (u32 & 0x8) bits |= 0x20;
        if (u32 & 0x2) bits |= 0x40;
        if (u32 & 0x4) bits |= 0x80;
    }
    for (std::uint32_t a : {137u, 138u, 139u})
        if (value_of(h, a, &u8) && u8) bits |= 0x200;
    h.set_u64_value(30, bits);
    return h.record_group_code(14, 0, error);
}

std::uint64_t load_warnings(nmx_handle& h, qvo_error* error) {
    std::uint64_t bits = 0, u64 = 0;
    float temp = 0, warn = 0, pct = 0;
    std::uint8_t avail = 0, enabled = 0, present = 0;
    if ((value_of(h, 373, &temp) && value_of(h, 375, &warn) && temp >= warn) || (value_of(h, 380, &u64) && u64))
        bits |= 0x1;
    if (value_of(h, 334, &u64) && u64 == 1) bits |= 0x2;
    if (value_of(h, 334, &u64) && u64 == 2) {
        std::uint64_t state = 0, reason = 0;
        const bool throttled = value_of(h, 429, &state) && value_of(h, 428, &reason) && state && reason == 5;
        if (!throttled) bits |= 0x1000;
    }
    if (value_of(h, 301, &u64) && u64 == 1) bits |= 0x4;
    if (value_of(h, 313, &avail) && avail && value_of(h, 314, &enabled) && !enabled) bits |= 0x10;
    if (value_of(h, 420, &pct) && pct > 0.0f) bits |= 0x40;
    if (value_of(h, 179, &u64) && u64 == 5) bits |= 0x100;
    api::setpoint_record r{};
    if (request(h.device_handle(), req::setpoint, &r) >= 0 && (r.code & 0x10)) bits |= 0x200;
    if (value_of(h, 234, &present) && !present) bits |= 0x400;
    h.set_u64_value(34, bits);
    return h.record_group_code(45, 0, error);
}

std::uint64_t load_info(nmx_handle& h, qvo_error* error) {
    std::uint64_t bits = 0;
    qvo_error scratch{};
    if (std::uint64_t code = h.load_attribute(418, &scratch)) {
        h.set_u64_value(31, 0);
        return h.record_group_code(23, code, error);
    }
    float power = 0;
    if (h.cached_float(418, &power) && power > 0.0f && !h.power_regulated()) bits |= 0x1;
    std::uint64_t code = 0;
    std::uint32_t major = 0, minor = 0, micro = 0, revision = 0;
    for (std::uint32_t a : {99u, 101u, 100u, 102u})
        if (!code) code = h.load_attribute(a, error);
    if (!code) {
        if (h.cached_u32(99, &major) && h.cached_u32(101, &minor) && h.cached_u32(100, &micro) &&
            h.cached_u32(102, &revision)) {
            if ((major > 0 || minor > 0 || micro > 0) && revision > 0) bits |= 0x2;
        } else {
            code = err_not_available;
        }
    }
    h.set_u64_value(31, bits);
    return h.record_group_code(23, code, error);
}

}  // namespace

std::uint64_t load_monitor_group(nmx_handle& h, std::uint16_t group, qvo_error* error, bool* handled) {
    *handled = true;
    switch (group) {
    case 6: return load_alarm(h, error);
    case 38: return load_setpoints(h, 38, 1, error);
    case 31: return load_setpoints(h, 31, 8, error);
    case 34: return load_setpoints(h, 34, 16, error);
    case 42: return load_setpoints(h, 42, 2, error);
    case 41: return load_setpoints(h, 41, 4, error);
    case 12: return load_pcie_errors(h, error);
    case 14: return load_errors(h, error);
    case 20: return load_environment(h, error);
    case 23: return load_info(h, error);
    case 32: return load_pci_identity(h, error);
    case 36: return load_link(h, error);
    case 40: return load_traffic(h, error);
    case 45: return load_warnings(h, error);
    case 46: return load_regulation(h, error);
    case 47: return load_throttling(h, error);
    default: *handled = false; return 0;
    }
}

}  // namespace kbl
