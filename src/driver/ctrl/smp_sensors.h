// Sensors, fans and power of the card's management processors: the polls of
// the monitoring pass, the sensor caches, the card temperatures derived from
// them, and the text of the information file "smp.sensors".
//
// Caches: three kinds (temperature key 9, power key 8, tachometer key 34),
// each with a group per depth of the card's link address (the ancestors of
// the driver's node), 128 entries {id, value} per group, allocated for the
// nodes whose description offers that kind. Temperatures are in tenths of a
// degree C, voltages in mV, currents in mA, fan speeds in rpm.
//
// Thread safety: the monitoring pass is the only writer; readers take the
// cache lock per read.
#pragma once

#include <cstdint>
#include <mutex>

#include "driver/ctrl/activity_update.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

struct kinfo_buffer;

inline constexpr unsigned sensor_depths = 8;
inline constexpr unsigned sensor_entries = 128;

struct sensor_entry {
    std::uint8_t id;
    std::int32_t value;
};

struct sensor_group {
    bool allocated = false;
    std::uint8_t count = 0;
    sensor_entry entries[sensor_entries] = {};
};

enum sensor_kind : unsigned { sensor_temperature = 0, sensor_power = 1, sensor_tach = 2 };

struct smp_monitor {
    std::mutex lock;  // the sensor-cache lock
    sensor_group groups[3][sensor_depths];
    std::uint8_t node_kind[sensor_depths] = {};
    std::int32_t rail_12v_mv = 12150;
    std::uint32_t average_current_ma = 0;
    std::uint32_t board_power_mw = 0;
    std::uint64_t summary_totals[3] = {};
    std::uint32_t summary_max = 0;
    std::uint32_t summary_min = 0xFFFFFFFF;
    std::uint64_t last_fan_message_us = 0;
    bool fan_message_sent = false;
    std::uint64_t last_poll_us[6] = {};  // power, summary, temperature, fan, indicators, bytes written
    bool polled_once[6] = {};
    activity_samples activity;  // traffic at the last indicator update
    std::uint64_t pbw_sent = 0;  // bytes-written total last reported
};

// Allocates the groups the card's nodes offer (from the node descriptions
// read at discovery).
void sensor_caches_alloc(nand_dev* nd, smp_monitor* m);
// One pass of the monitoring thread at `now_us`.
void smp_monitor_tick(nand_dev* nd, smp_monitor* m, std::uint64_t now_us);

std::int32_t nand_temp_max(smp_monitor* m);
std::int32_t nand_temp_avg(smp_monitor* m);
std::int32_t board_temp(smp_monitor* m);
std::int32_t temp_min_nonzero(smp_monitor* m);

// The text of the "sensors" file.
int sensors_show(smp_monitor* m, kinfo_buffer* out);

// The monitoring thread "<card>-smp": a pass every 20 ms until stopped;
// channel flag bit 25 is set while it runs. While the card has an
// information directory, the pass publishes "smp.sensors" in it.
int smp_thread_start(nand_dev* nd);
void smp_thread_stop(nand_dev* nd);

}  // namespace qvo::driver
