#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "driver/control/mgmt_ioctl.h"
#include "driver/ctrl/smp_discover.h"
#include "driver/ctrl/smp_sensors.h"
#include "mgmt_fixture.h"

namespace qvo::driver::test {
namespace {

// The card with its monitor's caches filled by one monitoring pass, as the
// monitoring thread keeps them (the readings of the default card: NAND
// sensors 400, 420 and 0 tenths, the adapter's 453, 12.1 V, 1.5 A).
struct mgmt_monitored : mgmt_card {
    void SetUp() override {
        mgmt_card::SetUp();
        sensor_caches_alloc(nd(), &monitor);
        smp_monitor_tick(nd(), &monitor, 0);
        nd()->monitor = &monitor;
    }
    void TearDown() override { nd()->monitor = nullptr; }
    smp_monitor monitor;
};

using mgmt_sensors = mgmt_card;

TEST_F(mgmt_sensors, sensors_split_the_controller_registers_into_halves) {
    reg_set(0x1314, 0xB2C4A1B3);
    reg_set(0x1318, 0x00005555);
    reg_set(0x131C, 0x00006666);
    reg_set(0x1324, 0x77778888);
    reg_set(0x1328, 0x9999AAAA);
    nd()->mid.temp_range_c = 85;
    std::uint8_t record[72];
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(call(mgmt_get_sensors, record), 0);
    const std::pair<std::size_t, std::uint16_t> halves[] = {
        {0, 0xA1B3}, {2, 0xB2C4},  {4, 0x5555},  {6, 0x8888},
        {8, 0x7777}, {10, 0x6666}, {12, 0xAAAA}, {14, 0x9999},
    };
    for (const auto& [offset, value] : halves)
        EXPECT_EQ(u16_at(record, offset), value) << "+" << offset;
    EXPECT_EQ(record[16], 0) << "no power monitor";
    EXPECT_EQ(u16_at(record, 18), 0);
    EXPECT_EQ(i32_at(record, 32), 0);
    EXPECT_EQ(u32_at(record, 60), 85u);
    EXPECT_EQ(u32_at(record, 64), 78u);
}

TEST_F(mgmt_sensors, without_a_monitor_the_cached_figures_are_zero) {
    std::uint8_t power[16];
    std::memset(power, 0xEE, sizeof power);
    ASSERT_EQ(call(mgmt_get_power, power), 0);
    EXPECT_EQ(u32_at(power, 0), 0u);
    EXPECT_EQ(u32_at(power, 4), 0u);
    std::uint8_t list[520];
    std::memset(list, 0xEE, sizeof list);
    ASSERT_EQ(call(mgmt_get_sensor_list, list), 0);
    EXPECT_EQ(u32_at(list, 0), 0u);
    EXPECT_EQ(list[8], 0);
}

TEST_F(mgmt_monitored, power_and_nand_temperature_come_from_the_monitor) {
    pd()->minimal_mode_flags = 0;
    std::uint8_t record[72];
    ASSERT_EQ(call(mgmt_get_sensors, record), 0);
    EXPECT_EQ(record[16], 1);
    EXPECT_EQ(u16_at(record, 18), 12100);
    EXPECT_EQ(i32_at(record, 32), 18150);
    EXPECT_EQ(u16_at(record, 42), 1500);
    EXPECT_EQ(u32_at(record, 52), 42u) << "the hottest NAND sensor, 42.0 C";

    std::uint8_t power[16];
    ASSERT_EQ(call(mgmt_get_power, power), 0);
    EXPECT_EQ(u32_at(power, 0), 0u);
    EXPECT_EQ(u32_at(power, 4), 18150u);
}

TEST_F(mgmt_monitored, minimal_mode_hides_the_bus_figures_only) {
    ASSERT_TRUE(pd()->minimal_mode_flags & 1);
    std::uint8_t record[72];
    ASSERT_EQ(call(mgmt_get_sensors, record), 0);
    EXPECT_EQ(record[16], 1);
    EXPECT_EQ(u16_at(record, 18), 0);
    EXPECT_EQ(i32_at(record, 32), 0);
    EXPECT_EQ(u16_at(record, 42), 0);
    EXPECT_EQ(u32_at(record, 52), 42u);
    std::uint8_t power[16];
    ASSERT_EQ(call(mgmt_get_power, power), 0);
    EXPECT_EQ(u32_at(power, 4), 18150u);
}

TEST_F(mgmt_monitored, nand_temperature_rounds_to_whole_degrees) {
    const struct {
        std::int32_t tenths;
        std::int32_t degrees;
    } cases[] = {{424, 42}, {425, 43}, {0, 0}, {-5, -1}, {-14, -1}, {-15, -2}};
    pd()->minimal_mode_flags = 0;
    for (const auto& c : cases) {
        for (auto& group : monitor.groups[sensor_temperature])
            for (unsigned i = 0; i < group.count; ++i)
                if (group.entries[i].id >= 137 && group.entries[i].id <= 139)
                    group.entries[i].value = group.entries[i].id == 137 ? c.tenths : -1000;
        std::uint8_t record[72];
        ASSERT_EQ(call(mgmt_get_sensors, record), 0);
        EXPECT_EQ(i32_at(record, 52), c.degrees) << c.tenths;
    }
}

TEST_F(mgmt_monitored, sensor_list_gives_every_temperature_with_its_node_kind) {
    std::uint8_t record[520];
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(call(mgmt_get_sensor_list, record), 0);
    ASSERT_EQ(u32_at(record, 0), 4u);
    EXPECT_EQ(u32_at(record, 4), 0u);
    std::set<std::pair<int, int>> seen;
    std::set<int> kinds;
    for (unsigned n = 0; n < 4; ++n) {
        const std::uint8_t* entry = record + 8 + 8 * n;
        seen.insert({entry[1], i32_at(entry, 4)});
        kinds.insert(entry[0]);
        EXPECT_EQ(u16_at(entry, 2), 0);
    }
    const std::set<std::pair<int, int>> expected = {{128, 453}, {137, 400}, {138, 420}, {139, 0}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(kinds.size(), 2u) << "the adapter's and the controller's node kinds";
    EXPECT_EQ(record[8 + 8 * 4], 0) << "nothing after the last entry";
}

TEST_F(mgmt_monitored, sensor_list_stops_at_64_entries) {
    for (unsigned depth = 0; depth < 2; ++depth) {
        sensor_group& g = monitor.groups[sensor_temperature][depth];
        g.allocated = true;
        g.count = 50;
        for (unsigned i = 0; i < 50; ++i)
            g.entries[i] = {static_cast<std::uint8_t>(i),
                            static_cast<std::int32_t>(depth * 1000 + i)};
    }
    std::uint8_t record[520];
    ASSERT_EQ(call(mgmt_get_sensor_list, record), 0);
    EXPECT_EQ(u32_at(record, 0), 64u);
    EXPECT_EQ(i32_at(record, 8 + 8 * 63 + 4), 1013) << "the walk goes on into the next depth";
}

}  // namespace
}  // namespace qvo::driver::test
