#include "driver/ctrl/smp_sensors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/ctrl/ctrl_bytes.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/smp_pbw.h"
#include "driver/port/kinfo.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"

namespace qvo::driver {

namespace {

constexpr pmp_key kind_keys[3] = {pmp_key_temperature, pmp_key_power, pmp_key_tachometer};
constexpr std::uint32_t kind_capability[3] = {0x2, 0x1, 0x20000};

const char* const temperature_names[] = {
    "board",        "primary_front", "primary_middle", "primary_rear",  "plx_cable",   "plx_main",
    "secondary_front", "secondary_middle", "secondary_rear", "NAND_0", "NAND_1",   "NAND_2",
    "junction",     "NAND_0b",       "NAND_1b",        "NAND_2b",       "NAND_0_top",  "NAND_0_bottom",
    "NAND_1_top",   "NAND_1_bottom", "NAND_2_top",     "NAND_2_bottom"};
const char* const power_names[] = {"0.9V",  "1.0V",      "1.1V",     "1.2V",     "1.4V",     "1.5V",     "1.8V",
                                   "2.5V",  "3.0V",      "3.3V",     "3.3Va",    "3.3Vb",    "4.5V",     "5.0V",
                                   "12.0V", "12.0V_ext", "1.0V_MGT", "1.2V_MGT", "3.3V_aux", "coreV",    "auxV",
                                   "1.0Vb_MGT", "1.2Vb_MGT", "1.0Vb", "12.0V_fan"};
const char* const node_names[] = {"controller", "fpga", "adapter", "duvan", "mezz"};

bool is_nand_sensor(std::uint8_t id) { return id == 137 || id == 138 || id == 139 || (id >= 141 && id <= 149); }

pmp_addr prefix(const pmp_addr& own, unsigned depth)
{
    pmp_addr a{static_cast<std::uint8_t>(depth), {}};
    std::memcpy(a.bytes, own.bytes, depth);
    return a;
}

void poll_kind(nand_dev* nd, smp_monitor* m, unsigned kind)
{
    pmp_addr own = nd->link.own;
    if (own.length == 0)
        return;
    for (int depth = own.length - 1; depth >= 1; --depth) {
        sensor_group& group = m->groups[kind][depth];
        if (!group.allocated)
            continue;
        std::uint8_t data[256];
        int n = pmp_kv_read(&nd->link, nd->pmp_mutex, prefix(own, static_cast<unsigned>(depth)), kind_keys[kind], 0,
                            data, sizeof data);
        std::lock_guard lock(m->lock);
        if (n <= 0 || n % 5 != 0) {
            group.count = 0;
            continue;
        }
        group.count = static_cast<std::uint8_t>(std::min<int>(n / 5, sensor_entries));
        for (unsigned i = 0; i < group.count; ++i)
            group.entries[i] = sensor_entry{data[5 * i], static_cast<std::int32_t>(ctrl_le32(data + 5 * i + 1))};
    }
}

void power_summary_poll(nand_dev* nd, smp_monitor* m)
{
    // The summary comes from the adapter's processor, the card's power node.
    pmp_addr node = pmp_addr{nd->smp.paths[smp_adapter].length, {}};
    std::memcpy(node.bytes, nd->smp.paths[smp_adapter].hops, std::min<unsigned>(node.length, 7));
    if (node.length == 0)
        return;
    std::uint8_t s[32];
    if (pmp_kv_read(&nd->link, nd->pmp_mutex, node, pmp_key_power_summary, 0, s, sizeof s) < 32)
        return;
    std::uint64_t count = ctrl_le32(s) | static_cast<std::uint64_t>(ctrl_le32(s + 4)) << 32;
    if (count == 0)
        return;
    std::lock_guard lock(m->lock);
    m->summary_totals[0] += count;
    m->summary_totals[1] += ctrl_le32(s + 8) | static_cast<std::uint64_t>(ctrl_le32(s + 12)) << 32;
    std::uint64_t current = ctrl_le32(s + 16) | static_cast<std::uint64_t>(ctrl_le32(s + 20)) << 32;
    m->summary_totals[2] += current;
    m->summary_max = std::max(m->summary_max, ctrl_le32(s + 24));
    m->summary_min = std::min(m->summary_min, ctrl_le32(s + 28));
    std::int32_t rail = 12150;
    for (const auto& group : m->groups[sensor_power])
        for (unsigned i = 0; i < group.count; ++i)
            if (group.entries[i].id == 29)
                rail = group.entries[i].value;
    m->rail_12v_mv = rail;
    m->average_current_ma = static_cast<std::uint32_t>(current / count);
    m->board_power_mw = static_cast<std::uint32_t>(static_cast<std::int64_t>(rail) * m->average_current_ma / 1000);
}

void fan_speed_check(nand_dev* nd, smp_monitor* m, std::uint64_t now)
{
    std::uint16_t minimum = nd->mid.min_fan_rpm;
    if (minimum == 0)
        return;
    std::lock_guard lock(m->lock);
    for (const auto& group : m->groups[sensor_tach]) {
        for (unsigned i = 0; i < group.count; ++i) {
            const sensor_entry& e = group.entries[i];
            if (e.id != 0 || e.value >= minimum)
                continue;
            if (m->fan_message_sent && now - m->last_fan_message_us <= 43200ull * 1000000)
                continue;
            ctrl_print(ctrl_info, "%s: Fan %u RPM less than minimum threshold %u\n", nd->name,
                       static_cast<unsigned>(e.value), minimum);
            m->last_fan_message_us = now;
            m->fan_message_sent = true;
        }
    }
}

bool due(smp_monitor* m, unsigned poll, std::uint64_t period, std::uint64_t now)
{
    if (m->polled_once[poll] && now - m->last_poll_us[poll] < period)
        return false;
    m->polled_once[poll] = true;
    m->last_poll_us[poll] = now;
    return true;
}

template <typename F>
std::int32_t over_temperatures(smp_monitor* m, F visit)
{
    std::lock_guard lock(m->lock);
    for (const auto& group : m->groups[sensor_temperature])
        for (unsigned i = 0; i < group.count; ++i)
            visit(group.entries[i]);
    return 0;
}

}  // namespace

void sensor_caches_alloc(nand_dev* nd, smp_monitor* m)
{
    pmp_addr own = nd->link.own;
    for (unsigned depth = 1; depth < own.length && depth < sensor_depths; ++depth) {
        const std::uint8_t* info = nd->device_info[depth];
        m->node_kind[depth] = info[1];
        std::uint32_t capabilities = ctrl_le32(info + 3);
        for (unsigned kind = 0; kind < 3; ++kind)
            m->groups[kind][depth].allocated = (capabilities & kind_capability[kind]) != 0;
    }
}

void smp_monitor_tick(nand_dev* nd, smp_monitor* m, std::uint64_t now)
{
    if (due(m, 0, 1000000, now))
        poll_kind(nd, m, sensor_power);
    if (due(m, 1, 100000, now))
        power_summary_poll(nd, m);
    if (due(m, 2, 1000000, now))
        poll_kind(nd, m, sensor_temperature);
    if (due(m, 3, 5000000, now)) {
        poll_kind(nd, m, sensor_tach);
        fan_speed_check(nd, m, now);
    }
    if (due(m, 5, 1000000, now))
        pbw_poll(nd, &m->pbw_sent);
    // While this pass runs it alone refreshes the indicators (the beacon
    // request leaves them to it).
    if (nd->indicator_word && due(m, 4, 1000000, now))
        activity_indicators_update(nd, &m->activity);
}

std::int32_t nand_temp_max(smp_monitor* m)
{
    std::int32_t best = 0;
    bool any = false;
    over_temperatures(m, [&](const sensor_entry& e) {
        if (is_nand_sensor(e.id)) {
            best = any ? std::max(best, e.value) : e.value;
            any = true;
        }
    });
    return best;
}

std::int32_t nand_temp_avg(smp_monitor* m)
{
    std::int64_t sum = 0;
    std::int32_t count = 0;
    over_temperatures(m, [&](const sensor_entry& e) {
        if (is_nand_sensor(e.id)) {
            sum += e.value;
            if (e.value != 0)
                ++count;
        }
    });
    return count ? static_cast<std::int32_t>(sum / count) : 0;
}

std::int32_t board_temp(smp_monitor* m)
{
    std::int32_t value = 0;
    bool found = false;
    over_temperatures(m, [&](const sensor_entry& e) {
        if (!found && e.id == 128) {
            value = e.value;
            found = true;
        }
    });
    return value;
}

std::int32_t temp_min_nonzero(smp_monitor* m)
{
    std::int32_t best = 0;
    over_temperatures(m, [&](const sensor_entry& e) {
        if (e.value != 0 && (best == 0 || e.value < best))
            best = e.value;
    });
    return best;
}

int sensors_show(smp_monitor* m, kinfo_buffer* out)
{
    kinfo_printf(out, "Node       ID   Name             Units    Value\n");
    std::lock_guard lock(m->lock);
    for (unsigned kind : {sensor_temperature, sensor_power, sensor_tach}) {
        for (unsigned depth = 0; depth < sensor_depths; ++depth) {
            const sensor_group& group = m->groups[kind][depth];
            std::uint8_t node_kind = m->node_kind[depth];
            const char* node = node_kind < 5 ? node_names[node_kind] : "unknown";
            for (unsigned i = 0; i < group.count; ++i) {
                const sensor_entry& e = group.entries[i];
                const char* name = "unknown";
                const char* units = "deg_C";
                int scale = 10;
                if (kind == sensor_temperature) {
                    if (e.id >= 128 && e.id < 128 + 22)
                        name = temperature_names[e.id - 128];
                } else if (kind == sensor_power) {
                    unsigned k = (e.id - 1u) / 2;
                    if (e.id >= 1 && k < 25)
                        name = power_names[k];
                    units = (e.id % 2) ? "volts" : "amps";
                    scale = 1000;
                } else {
                    if (e.id == 0)
                        name = "fan0";
                    units = "rpm";
                    scale = 1;
                }
                // The sign goes with the whole part, so that -0.5 degrees
                // reads "-0.5" and not "0.-5".
                std::int64_t magnitude = e.value < 0 ? -static_cast<std::int64_t>(e.value) : e.value;
                char whole[24];
                std::snprintf(whole, sizeof whole, "%s%lld", e.value < 0 ? "-" : "",
                              static_cast<long long>(magnitude / scale));
                kinfo_printf(out, "%-10s 0x%02x %-16s %-6s %4s.", node, e.id, name, units, whole);
                if (scale == 10)
                    kinfo_printf(out, "%-3d", static_cast<int>(magnitude % 10));
                else if (scale == 1000)
                    kinfo_printf(out, "%03d", static_cast<int>(magnitude % 1000));
                else
                    kinfo_printf(out, "0  ");
                kinfo_printf(out, "\n");
            }
        }
    }
    return 0;
}

struct smp_thread_state {
    qvo::kernel::kevent wake{false, false};
    qvo::kernel::kevent exited{true, false};
    std::atomic<bool> stop{false};
    kinfo_node* node = nullptr;  // "smp" in the card's directory
};

namespace {

int sensors_print(void* user, std::uint32_t, kinfo_buffer* out)
{
    return sensors_show(static_cast<smp_monitor*>(user), out);
}

void publish_node(nand_dev* nd, smp_thread_state* state)
{
    pipeline_dev* pd = nd->pipeline;
    if (state->node || !pd || !pd->kinfo_dir)
        return;
    if (kinfo_create_dir(pd->kinfo_dir, "smp", &state->node) == 0)
        kinfo_create_file(state->node, "sensors", sensors_print, nd->monitor);
}

void smp_thread(nand_dev* nd, smp_thread_state* state)
{
    sensor_caches_alloc(nd, nd->monitor);
    while (!state->stop.load()) {
        state->wake.wait(20000);
        if (state->stop.load())
            break;
        smp_monitor_tick(nd, nd->monitor, qvo::kernel::clock_us());
        publish_node(nd, state);
    }
    kinfo_destroy_node(&state->node);
    nd->channel_flags.fetch_and(~(1u << 25));
    state->exited.set();
}

}  // namespace

int smp_thread_start(nand_dev* nd)
{
    if (nd->monitor_thread)
        return 0;
    nd->monitor = new smp_monitor;
    nd->monitor_thread = new smp_thread_state;
    nd->channel_flags.fetch_or(1u << 25);
    smp_thread_state* state = nd->monitor_thread;
    if (qvo::kernel::system_thread_start([nd, state] { smp_thread(nd, state); }) != 0) {
        ctrl_print(ctrl_error, "%s: Failed to create new thread.\n", nd->name);
        nd->channel_flags.fetch_and(~(1u << 25));
        delete state;
        delete nd->monitor;
        nd->monitor_thread = nullptr;
        nd->monitor = nullptr;
        return 0;
    }
    return 0;
}

void smp_thread_stop(nand_dev* nd)
{
    smp_thread_state* state = nd->monitor_thread;
    if (!state)
        return;
    if (!state->stop.exchange(true)) {
        state->wake.set();
        while (state->exited.wait(100000) != qvo::kernel::wait_result::signalled) {
        }
    }
    delete state;
    delete nd->monitor;
    nd->monitor_thread = nullptr;
    nd->monitor = nullptr;
}

}  // namespace qvo::driver
