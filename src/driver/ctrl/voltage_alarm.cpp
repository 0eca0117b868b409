#include "driver/ctrl/voltage_alarm.h"

#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"

namespace qvo::driver {

namespace {


std::uint32_t code(nand_dev* nd, std::uint32_t offset) { return ctrl_reg_read(nd->regs, offset) & 0xFFFF; }
int supply_mv(std::uint32_t c) { return static_cast<int>((c >> 6) * 3000 / 1024); }
bool vcap_in_window(nand_dev* nd)
{
    std::uint32_t c = code(nd, reg_capacitor);
    return c >= capacitor_window_low && c <= capacitor_window_high;
}

}  // namespace

std::uint16_t temperature_threshold_code(int celsius)
{
    std::int64_t t = static_cast<std::int64_t>(celsius) * 1024000 + 279705600;
    return static_cast<std::uint16_t>((t / 503975) << 6);
}

int fpga_voltage_check(nand_dev* nd)
{
    if (nd->controller_type != 3)
        return 0;
    int result = 0;
    std::uint32_t core = code(nd, reg_vccint_average);
    if (core < 20973 || core > 22717) {
        ctrl_print(ctrl_error, "%s: Invalid FPGA core voltage: %dmV\n", nd->name, supply_mv(core));
        result = 1;
    }
    std::uint32_t aux = code(nd, reg_vccaux_average);
    if (aux < 36545 || aux > 41983) {
        ctrl_print(ctrl_error, "%s: Invalid FPGA aux voltage: %dmV\n", nd->name, supply_mv(aux));
        result = 1;
    }
    return result;
}

void alarm_thresholds_program(nand_dev* nd)
{
    if (nd->mid.temp_range_c != 85) {
        std::uint16_t threshold = temperature_threshold_code(nd->mid.temp_range_c);
        if (threshold != 0xFFFF)
            ctrl_reg_write(nd->regs, reg_temperature_threshold, 0xC7B40000u | threshold);
    }
    if (nd->mid.power_cut_capability == 1) {
        bool fitted = vcap_in_window(nd);
        ctrl_reg_write(nd->regs, reg_capacitor_low, fitted ? capacitor_wide_low : capacitor_window_low);
        ctrl_reg_write(nd->regs, reg_capacitor_high, fitted ? capacitor_wide_high : capacitor_window_high);
    }
}

void powercut_flush_report(nand_dev* nd)
{
    std::uint8_t capability = nd->mid.power_cut_capability;
    bool supported = capability != 0;
    bool enabled = supported && (capability == 2 || (capability == 1 && vcap_in_window(nd)));
    ctrl_print(ctrl_info, "%s: Powercut flush: %s and %s.\n", nd->name, supported ? "Supported" : "Not supported",
               enabled ? "Enabled" : "Not enabled");
    nd->config.powercut_supported = supported ? 1 : 0;
    nd->config.powercut_enabled = enabled ? 1 : 0;
}

}  // namespace qvo::driver
