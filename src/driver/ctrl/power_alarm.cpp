#include "driver/ctrl/power_alarm.h"

#include <ctime>

#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t alarm_interrupt = 1u << 24;

std::uint32_t code(nand_dev* nd, std::uint32_t offset) { return ctrl_reg_read(nd->regs, offset) & 0xFFFF; }
int supply_mv(std::uint32_t c) { return static_cast<int>((c >> 6) * 3000 / 1024); }
int vcap_mv(std::uint32_t c) { return static_cast<int>(c * 1000 / 65535); }

void record(nand_dev* nd, std::uint32_t kind, std::uint32_t value)
{
    std::lock_guard lock(nd->config.alarm_lock);
    nd->config.alarm.kinds |= kind;
    nd->config.alarm.last_kind = kind;
    nd->config.alarm.last_code = value;
}

struct supply {
    const char* name;
    std::uint32_t low, high;  // type-3 limits
    std::uint32_t record_register, value_register;
    std::uint32_t reason, kind;
};

constexpr supply aux_supply{"aux", 0x8EC0, 0xA400, reg_vccaux_range, reg_vccaux_average, channel_fail_aux, 4};
constexpr supply core_supply{"core", 0x51EC, 0x58BE, reg_vccint_range, reg_vccint_average, channel_fail_core, 2};

// A supply alarm is spurious when the controller's own record of the
// lowest and highest codes, and the code now, all lie inside the limits.
void supply_alarm(nand_dev* nd, const supply& s, bool from_hardware, bool* act)
{
    bool type3 = nd->controller_type == 3;
    std::uint32_t low = type3 ? s.low : 0, high = type3 ? s.high : 0;
    std::uint32_t seen = ctrl_reg_read(nd->regs, s.record_register);
    std::uint32_t minimum = seen & 0xFFFF, maximum = seen >> 16, now = code(nd, s.value_register);
    auto inside = [&](std::uint32_t c) { return c > low && c < high; };
    if (from_hardware && inside(minimum) && inside(maximum) && inside(now)) {
        ctrl_print(ctrl_info, "%s: Warning: Voltage '%s' spurious intr.\n", nd->name, s.name);
        *act = false;
        return;
    }
    if (!*act)
        return;
    ctrl_print(ctrl_error, "%s: Warning: Voltage '%s' is out of spec. Shutting down channel.\n", nd->name, s.name);
    ctrl_print(ctrl_error, "%s: Warning: Voltage '%s' min/max/cval : %d/%d/%d mV\n", nd->name, s.name,
               supply_mv(minimum), supply_mv(maximum), supply_mv(now));
    channel_fail(nd, s.reason);
    record(nd, s.kind, now);
}

void vcap_alarm(nand_dev* nd)
{
    std::uint32_t c = code(nd, reg_capacitor);
    std::uint32_t upper = code(nd, reg_capacitor_high), lower = code(nd, reg_capacitor_low);
    bool outside = c > upper || c < lower;
    std::uint32_t kind = outside ? 0x20 : 0x40;
    nd->config.powercut_enabled = outside ? 0 : 1;
    if (outside)
        ctrl_print(ctrl_info, "%s: powercut flush supported but NOT installed (%d mV).\n", nd->name, vcap_mv(c));
    else
        ctrl_print(ctrl_info, "%s: powercut flush supported and enabled (%d mV).\n", nd->name, vcap_mv(c));
    ctrl_reg_write(nd->regs, reg_capacitor_low, outside ? capacitor_window_low : capacitor_wide_low);
    ctrl_reg_write(nd->regs, reg_capacitor_high, outside ? capacitor_window_high : capacitor_wide_high);
    record(nd, kind, c);
}

}  // namespace

int temperature_celsius(std::uint32_t c)
{
    return static_cast<std::int8_t>(static_cast<std::int32_t>((c & 0xFFFF) * 504 / 65536) - 273);
}

void voltage_alarm_range(nand_dev* nd, std::uint16_t* minimum, std::uint16_t* maximum, unsigned kind_index)
{
    bool type3 = nd->controller_type == 3;
    bool enabled = nd->config.powercut_enabled != 0;
    switch (kind_index + 1) {
    case 1:
        *minimum = 0x8ABF;
        *maximum = static_cast<std::uint16_t>(code(nd, reg_temperature_threshold));
        break;
    case 2:
        *minimum = type3 ? 0x51EC : 0;
        *maximum = type3 ? 0x58BE : 0;
        break;
    case 4:
        *minimum = type3 ? 0x8EC0 : 0;
        *maximum = type3 ? 0xA400 : 0;
        break;
    case 8:
        *minimum = 0xC7B4;
        *maximum = 0xCA40;
        break;
    case 0x20:
    case 0x40:
        if (nd->mid.power_cut_capability == 1) {
            *minimum = enabled ? capacitor_wide_low : capacitor_window_low;
            *maximum = enabled ? capacitor_wide_high : capacitor_window_high;
        } else {
            *minimum = 0;
            *maximum = 0xFFFF;
        }
        break;
    default:
        break;
    }
}

void powercut_check(nand_dev* nd, std::uint32_t word, bool from_hardware)
{
    intr_mask_set(nd, alarm_interrupt);
    {
        std::lock_guard lock(nd->config.alarm_lock);
        nd->config.alarm.last_kind = 0;
        nd->config.alarm.kinds = 0;
        nd->config.alarm.time = static_cast<std::uint64_t>(std::time(nullptr));
    }
    bool act = true;
    if (word & (3u << 12))
        vcap_alarm(nd);
    if (word & (1u << 10))
        supply_alarm(nd, aux_supply, from_hardware, &act);
    if (word & (1u << 9))
        supply_alarm(nd, core_supply, from_hardware, &act);

    std::uint32_t raw = code(nd, reg_temperature);
    int t = temperature_celsius(raw);
    if (word & (1u << 8)) {
        // Compared as signed degrees: a card colder than its range (below
        // 0 C too) has not overheated.
        int range = nd->mid.temp_range_c;
        if (from_hardware && t < range) {
            ctrl_print(ctrl_info, "%s: Warning: Thermal spurious intr (Actual=%d C Trigger=%d C).\n", nd->name, t,
                       range);
            act = false;
        } else if (act) {
            ctrl_print(ctrl_error, "%s: WARNING: Temperature is too high (%d C).\n", nd->name, t);
            channel_fail(nd, channel_fail_temperature);
            record(nd, 1, raw);
        }
    }
    if (word & (1u << 11)) {
        if (from_hardware && t < 125) {
            ctrl_print(ctrl_info, "%s: Warning: Overtemperature spurious intr (Actual=%d C Trigger=%d C).\n",
                       nd->name, t, 125);
            act = false;
        } else if (act) {
            ctrl_print(ctrl_error, "%s: WARNING: Overtemperature detected (%d C).\n", nd->name, t);
            channel_fail(nd, channel_fail_overtemperature);
            record(nd, 8, raw);
        }
    }
    {
        std::lock_guard lock(nd->config.alarm_lock);
        std::uint32_t k = nd->config.alarm.last_kind;
        if (act && k != 0) {
            std::uint16_t minimum = 0, maximum = 0;
            if (k >= 1 && k <= 64)
                voltage_alarm_range(nd, &minimum, &maximum, k - 1);
            nd->config.alarm.range_min = minimum;
            nd->config.alarm.range_max = maximum;
        }
    }
    // After a supply or temperature alarm the alarm interrupt stays masked.
    if (!(word & 0xF00))
        intr_mask_clear(nd, alarm_interrupt);
}

}  // namespace qvo::driver
