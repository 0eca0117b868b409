#include "driver/ctrl/smp_sensors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ctrl_fixture.h"
#include "driver/ctrl/smp_discover.h"
#include "driver/port/kinfo.h"
#include "platform/card/card_images.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

struct sensors : card_under_test {
    void SetUp() override
    {
        make_card();
        nd.regs = regs;
        ASSERT_EQ(pmp_init(&nd.link, &nd.regs, nd.pmp_mutex), 0);
        smp_discover(&nd);
        sensor_caches_alloc(&nd, &monitor);
    }
    std::string show()
    {
        char text[4096];
        kinfo_buffer out{text, sizeof text, 0, 0, false};
        sensors_show(&monitor, &out);
        return std::string(text, out.used);
    }
    nand_dev nd;
    smp_monitor monitor;
};

TEST_F(sensors, first_pass_reads_every_kind)
{
    smp_monitor_tick(&nd, &monitor, 0);
    EXPECT_EQ(nand_temp_max(&monitor), 420);
    EXPECT_EQ(nand_temp_avg(&monitor), 410);  // 0, 400 and 420: the zero is not counted
    EXPECT_EQ(board_temp(&monitor), 453);
    EXPECT_EQ(temp_min_nonzero(&monitor), 400);
    EXPECT_EQ(monitor.rail_12v_mv, 12100);
    EXPECT_EQ(monitor.average_current_ma, 1500u);
    EXPECT_EQ(monitor.board_power_mw, 18150u);
}

TEST_F(sensors, polls_follow_their_periods_on_the_driven_clock)
{
    smp_monitor_tick(&nd, &monitor, 0);
    test_hooks(card).set_sensor_for_test(qvo::card::temperature_key, 138, 500);
    smp_monitor_tick(&nd, &monitor, 500000);
    EXPECT_EQ(nand_temp_max(&monitor), 420);  // not due yet
    smp_monitor_tick(&nd, &monitor, 1000000);
    EXPECT_EQ(nand_temp_max(&monitor), 500);
}

TEST_F(sensors, malformed_table_empties_the_group)
{
    smp_monitor_tick(&nd, &monitor, 0);
    test_hooks(card).pmp_node_for_test({1, 1})->keys[qvo::card::temperature_key].resize(12);
    smp_monitor_tick(&nd, &monitor, 1000000);
    EXPECT_EQ(nand_temp_max(&monitor), 0);
    EXPECT_EQ(board_temp(&monitor), 453);  // the adapter's group still reads
}

TEST_F(sensors, text_file_formats_each_kind)
{
    smp_monitor_tick(&nd, &monitor, 0);
    std::string text = show();
    EXPECT_EQ(text.rfind("Node       ID   Name             Units    Value\n", 0), 0u) << text;
    EXPECT_NE(text.find("adapter    0x80 board            deg_C    45.3  \n"), std::string::npos) << text;
    EXPECT_NE(text.find("adapter    0x1d 12.0V            volts    12.100\n"), std::string::npos) << text;
    EXPECT_NE(text.find("fan0             rpm    2400.0  \n"), std::string::npos) << text;
}

TEST_F(sensors, a_negative_nand_reading_is_the_coldest_not_the_hottest)
{
    test_hooks(card).set_sensor_for_test(qvo::card::temperature_key, 137, -50);
    smp_monitor_tick(&nd, &monitor, 0);
    EXPECT_EQ(nand_temp_max(&monitor), 420);
    EXPECT_EQ(temp_min_nonzero(&monitor), -50);
}

TEST_F(sensors, negative_readings_keep_their_sign)
{
    test_hooks(card).set_sensor_for_test(qvo::card::temperature_key, 128, -5);
    smp_monitor_tick(&nd, &monitor, 0);
    EXPECT_NE(show().find("board            deg_C    -0.5  \n"), std::string::npos) << show();
    EXPECT_EQ(board_temp(&monitor), -5);
}

TEST_F(sensors, slow_fan_is_reported_once_per_twelve_hours)
{
    nd.mid.min_fan_rpm = 3000;
    smp_monitor_tick(&nd, &monitor, 0);
    EXPECT_TRUE(logged("Fan 2400 RPM less than minimum threshold 3000"));
    qvo::kernel::trace_capture_clear_for_test();
    smp_monitor_tick(&nd, &monitor, 5000000);
    EXPECT_FALSE(logged("Fan 2400 RPM"));
    smp_monitor_tick(&nd, &monitor, 43205000000ull);
    EXPECT_TRUE(logged("Fan 2400 RPM"));
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

TEST_F(sensors, thread_polls_on_the_driven_clock_and_publishes_the_file)
{
    kinfo_fini();
    ASSERT_EQ(kinfo_init(), 0);
    pipeline_dev pd;
    kinfo_node* dir = nullptr;
    ASSERT_EQ(kinfo_create_dir(nullptr, "zdv7", &dir), 0);
    pd.kinfo_dir = dir;
    nd.pipeline = &pd;
    ASSERT_EQ(smp_thread_start(&nd), 0);
    EXPECT_TRUE(nd.channel_flags.load() & (1u << 25));
    // The first pass polls everything; wait for it in real time.
    for (int i = 0; i < 500 && !kinfo_find(kinfo_root(), "zdv7.smp.sensors"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(kinfo_find(kinfo_root(), "zdv7.smp.sensors"), nullptr);
    EXPECT_EQ(nand_temp_max(nd.monitor), 420);
    test_hooks(card).set_sensor_for_test(qvo::card::temperature_key, 138, 510);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(nand_temp_max(nd.monitor), 420);  // the driven clock stands still
    qvo::kernel::clock_advance_for_test(1000000);
    for (int i = 0; i < 500 && nand_temp_max(nd.monitor) != 510; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(nand_temp_max(nd.monitor), 510);
    smp_thread_stop(&nd);
    EXPECT_FALSE(nd.channel_flags.load() & (1u << 25));
    EXPECT_EQ(kinfo_find(kinfo_root(), "zdv7.smp"), nullptr);
    kinfo_fini();
}

}  // namespace
}  // namespace qvo::driver::test
