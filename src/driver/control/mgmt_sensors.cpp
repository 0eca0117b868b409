// The management readers of the card's sensors and power: the controller's
// own temperature and voltage registers, and what the monitoring thread
// keeps from the management processors (bus voltage, current and power in
// mV, mA and mW; temperatures in tenths of a degree C). Cached figures are
// read under the monitor's cache lock; a card without a running monitor
// answers them as 0.
#include <cerrno>
#include <mutex>

#include "control_api/control_records.h"
#include "driver/control/mgmt_ioctl.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/ctrl_regs.h"
#include "driver/ctrl/smp_sensors.h"

namespace qvo::driver {

namespace api = qvo::control_api;

namespace {

struct power_figures {
    std::int32_t bus_mv = 0;
    std::uint32_t current_ma = 0;
    std::uint32_t power_mw = 0;
};

power_figures power_read(smp_monitor* m) {
    power_figures f;
    std::lock_guard lock(m->lock);
    f.bus_mv = m->rail_12v_mv;
    f.current_ma = m->average_current_ma;
    f.power_mw = m->board_power_mw;
    return f;
}

// Tenths of a degree to whole degrees, halves away from zero.
std::int32_t whole_degrees(std::int32_t tenths) {
    return tenths >= 0 ? (tenths + 5) / 10 : -((5 - tenths) / 10);
}

}  // namespace

int mgmt_get_sensors(card_control* card, std::uint64_t user_buffer) {
    const pipeline_dev& pd = *card->pd;
    const nand_dev& nd = pd.nand;
    if (nd.channel_state.load() == channel_state_failed) return -ENXIO;
    api::sensors_record record{};
    std::uint32_t temperature = ctrl_reg_read(nd.regs, reg_temperature);
    std::uint32_t vccint = ctrl_reg_read(nd.regs, reg_vccint_range);
    std::uint32_t vccaux = ctrl_reg_read(nd.regs, reg_vccaux_range);
    record.temperature = static_cast<std::uint16_t>(temperature);
    record.temperature_peak = static_cast<std::uint16_t>(temperature >> 16);
    record.vccint_average = static_cast<std::uint16_t>(ctrl_reg_read(nd.regs, reg_vccint_average));
    record.vccint_minimum = static_cast<std::uint16_t>(vccint);
    record.vccint_peak = static_cast<std::uint16_t>(vccint >> 16);
    record.vccaux_average = static_cast<std::uint16_t>(ctrl_reg_read(nd.regs, reg_vccaux_average));
    record.vccaux_minimum = static_cast<std::uint16_t>(vccaux);
    record.vccaux_peak = static_cast<std::uint16_t>(vccaux >> 16);
    if (smp_monitor* m = nd.monitor) {
        record.power_monitor = 1;
        // In minimal mode the bus figures are not the card's to report.
        if ((pd.minimal_mode_flags & 1) == 0) {
            power_figures f = power_read(m);
            record.bus_mv = static_cast<std::uint16_t>(f.bus_mv);
            record.bus_mw = static_cast<std::int32_t>(f.power_mw);
            record.bus_ma = static_cast<std::uint16_t>(f.current_ma);
        }
        record.nand_temperature_c = static_cast<std::uint32_t>(whole_degrees(nand_temp_max(m)));
    }
    // The throttle reason and the NAND threshold (+44, +48, +56) stay 0:
    // the card keeps no thermal throttling state. The controller's limit is
    // the card's temperature range.
    std::uint32_t limit = nd.mid.temp_range_c;
    record.controller_limit_c = limit;
    record.controller_throttle_start_c = limit >= 7 ? limit - 7 : 0u;
    return control_copy_to_user(user_buffer, &record, sizeof record);
}

int mgmt_get_power(card_control* card, std::uint64_t user_buffer) {
    std::uint32_t record[4] = {};
    if (smp_monitor* m = card->pd->nand.monitor) record[1] = power_read(m).power_mw;
    return control_copy_to_user(user_buffer, record, sizeof record);
}

int mgmt_get_sensor_list(card_control* card, std::uint64_t user_buffer) {
    constexpr unsigned most = 64;
    api::sensor_list_record record{};
    std::uint32_t n = 0;
    if (smp_monitor* m = card->pd->nand.monitor) {
        std::lock_guard lock(m->lock);
        for (unsigned depth = 0; depth < sensor_depths && n < most; ++depth) {
            const sensor_group& g = m->groups[sensor_temperature][depth];
            if (!g.allocated) continue;
            for (unsigned i = 0; i < g.count && n < most; ++i, ++n) {
                auto& entry = record.entries[n];
                entry.node_kind = m->node_kind[depth];
                entry.sensor_id = g.entries[i].id;
                entry.value = g.entries[i].value;
            }
        }
    }
    record.count = n;
    return control_copy_to_user(user_buffer, &record, sizeof record);
}

}  // namespace qvo::driver
