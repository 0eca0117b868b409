// The supply check, alarm thresholds and power-cut flush report, run on a
// card's registers with the manufacturing data values set per case.
#include "driver/ctrl/voltage_alarm.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

struct voltage_alarm : card_under_test {
    void SetUp() override
    {
        configure();
        qvo::kernel::trace_capture_clear_for_test();
    }
    void set(std::uint32_t offset, std::uint32_t value) { card->write32(0, 0x8000 + offset, value); }
    std::uint32_t reg(std::uint32_t offset) { return test_hooks(card).register_for_test(offset); }
};

struct flush_case {
    std::uint8_t capability;
    std::uint32_t vcap;
    const char* line;
    bool enabled;
};

TEST_F(voltage_alarm, power_cut_flush_is_enabled_by_capability_and_a_fitted_capacitor)
{
    const flush_case cases[] = {
        {0, 0x6000, "Powercut flush: Not supported and Not enabled.", false},
        {2, 0x0000, "Powercut flush: Supported and Enabled.", true},  // the capacitor is not consulted
        {1, 0x51C0, "Powercut flush: Supported and Enabled.", true},  // both window edges count
        {1, 0x6A00, "Powercut flush: Supported and Enabled.", true},
        {1, 0x51BF, "Powercut flush: Supported and Not enabled.", false},
        {1, 0x6A01, "Powercut flush: Supported and Not enabled.", false},
    };
    for (const auto& c : cases) {
        qvo::kernel::trace_capture_clear_for_test();
        nd()->mid.power_cut_capability = c.capability;
        set(0x1338, c.vcap);
        powercut_flush_report(nd());
        EXPECT_TRUE(logged(c.line)) << int(c.capability) << " " << c.vcap;
        EXPECT_EQ(nd()->config.powercut_supported, c.capability != 0);
        EXPECT_EQ(nd()->config.powercut_enabled, c.enabled) << int(c.capability) << " " << c.vcap;
    }
}

TEST_F(voltage_alarm, the_temperature_threshold_follows_the_range_unless_it_is_85)
{
    set(0x1300, 0x12345678);
    nd()->mid.temp_range_c = 85;
    nd()->mid.power_cut_capability = 0;
    alarm_thresholds_program(nd());
    EXPECT_EQ(reg(0x1300), 0x12345678u);

    nd()->mid.temp_range_c = 70;
    alarm_thresholds_program(nd());
    // ((70 x 1,024,000 + 279,705,600) / 503,975) << 6, in 16 bits
    EXPECT_EQ(reg(0x1300), 0xC7B40000u | 0xAE40u);
}

TEST_F(voltage_alarm, the_capacitor_window_is_wide_only_when_it_is_fitted)
{
    nd()->mid.temp_range_c = 85;
    nd()->mid.power_cut_capability = 1;
    set(0x1338, 0x6000);
    alarm_thresholds_program(nd());
    EXPECT_EQ(reg(0x130C), 0x4A00u);
    EXPECT_EQ(reg(0x1308), 0x71C0u);
    set(0x1338, 0x1000);
    alarm_thresholds_program(nd());
    EXPECT_EQ(reg(0x130C), 0x51C0u);
    EXPECT_EQ(reg(0x1308), 0x6A00u);

    set(0x130C, 0);
    nd()->mid.power_cut_capability = 2;  // no window to keep
    alarm_thresholds_program(nd());
    EXPECT_EQ(reg(0x130C), 0u);
}

TEST_F(voltage_alarm, both_supplies_are_checked_and_named)
{
    EXPECT_EQ(fpga_voltage_check(nd()), 0);
    set(0x1318, 20972);  // one below the core range
    set(0x131C, 41984);  // one above the aux range
    EXPECT_EQ(fpga_voltage_check(nd()), 1);
    EXPECT_TRUE(logged("Invalid FPGA core voltage: 958mV"));
    EXPECT_TRUE(logged("Invalid FPGA aux voltage: 1921mV"));
    nd()->controller_type = 4;  // only type-3 controllers report supplies
    EXPECT_EQ(fpga_voltage_check(nd()), 0);
}

}  // namespace
}  // namespace qvo::driver::test
