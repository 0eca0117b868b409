// Alarm messages judged on a card's monitor registers: spurious supply and
// temperature alarms from the controller only logged, real ones failing the
// channel with their reason, the vcap window moved, the alarm record kept,
// and the alarm record reached through the ring.
#include "driver/ctrl/power_alarm.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "driver/ctrl/intr_ring.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

constexpr std::uint32_t message = 94;
constexpr std::uint32_t temperature = 1u << 8, core = 1u << 9, aux = 1u << 10, over = 1u << 11;
constexpr std::uint32_t vcap_bad = 1u << 12;

// The code of `celsius` degrees as the monitor reports it.
std::uint32_t temperature_code(int celsius) { return static_cast<std::uint32_t>(((celsius + 273) * 65536 + 503) / 504); }

struct power_alarm : card_under_test {
    void SetUp() override
    {
        configure();
        fresh();
    }
    // A running channel, inside-limit readings, no messages.
    void fresh()
    {
        nd()->channel_state.store(channel_state_running);
        nd()->failure_reason.store(0);
        qvo::kernel::trace_capture_clear_for_test();
        // Supplies inside their limits, seen and now; 40 C.
        set(0x1328, 0x9000u << 16 | 0x9000u);
        set(0x131C, 0x9000);
        set(0x1324, 0x5400u << 16 | 0x5400u);
        set(0x1318, 0x5400);
        set(0x1314, temperature_code(40));
    }
    void set(std::uint32_t offset, std::uint32_t value) { card->write32(0, 0x8000 + offset, value); }
    std::uint32_t reg(std::uint32_t offset) { return test_hooks(card).register_for_test(offset); }
    bool failed() { return nd()->channel_state.load() == channel_state_failed; }
    std::uint32_t reason() { return nd()->failure_reason.load(); }
};

TEST_F(power_alarm, temperature_codes_read_as_signed_degrees)
{
    EXPECT_EQ(temperature_celsius(temperature_code(40)), 40);
    EXPECT_EQ(temperature_celsius(temperature_code(-10)), -10);
    EXPECT_EQ(temperature_celsius(temperature_code(125)), 125);
}

struct judged {
    const char* name;
    std::uint32_t word;
    bool from_hardware;
    bool fails;
    std::uint32_t reason;
    const char* line;
};

// Inside-limit readings: the controller's own alarm is spurious, the same
// request from a management call is acted on.
TEST_F(power_alarm, alarms_inside_their_limits_are_spurious_only_from_the_controller)
{
    const judged cases[] = {
        {"aux hw", message | aux, true, false, 0, "Warning: Voltage 'aux' spurious intr."},
        {"core hw", message | core, true, false, 0, "Warning: Voltage 'core' spurious intr."},
        {"temperature hw", message | temperature, true, false, 0,
         "Warning: Thermal spurious intr (Actual=40 C Trigger=85 C)."},
        {"over hw", message | over, true, false, 0,
         "Warning: Overtemperature spurious intr (Actual=40 C Trigger=125 C)."},
        {"aux call", message | aux, false, true, channel_fail_aux,
         "Warning: Voltage 'aux' is out of spec. Shutting down channel."},
        {"core call", message | core, false, true, channel_fail_core, "Warning: Voltage 'core' min/max/cval"},
        {"temperature call", message | temperature, false, true, channel_fail_temperature,
         "WARNING: Temperature is too high (40 C)."},
        {"over call", message | over, false, true, channel_fail_overtemperature,
         "WARNING: Overtemperature detected (40 C)."},
    };
    for (const auto& c : cases) {
        fresh();
        powercut_check(nd(), c.word, c.from_hardware);
        EXPECT_EQ(failed(), c.fails) << c.name;
        EXPECT_EQ(reason(), c.fails ? c.reason : 0u) << c.name;
        EXPECT_TRUE(logged(c.line)) << c.name;
        // A supply or temperature alarm keeps the alarm interrupt masked.
        EXPECT_NE(reg(0x2004) & (1u << 24), 0u) << c.name;
    }
}

TEST_F(power_alarm, a_supply_out_of_its_limits_fails_the_channel_and_is_recorded)
{
    set(0x1328, 0xA500u << 16 | 0x9000u);  // the highest code seen is past the limit
    powercut_check(nd(), message | aux, true);
    EXPECT_TRUE(failed());
    EXPECT_EQ(reason(), channel_fail_aux);
    EXPECT_TRUE(logged("Warning: Voltage 'aux' min/max/cval : 1687/1933/1687 mV"));
    const alarm_record& a = nd()->config.alarm;
    EXPECT_EQ(a.last_kind, 4u);
    EXPECT_EQ(a.kinds, 4u);
    EXPECT_EQ(a.last_code, 0x9000u);
    EXPECT_EQ(a.range_min, 0x8EC0u);
    EXPECT_EQ(a.range_max, 0xA400u);
    EXPECT_NE(a.time, 0u);
}

// Once one alarm of a message is spurious the later ones are not acted on.
TEST_F(power_alarm, a_spurious_alarm_spares_the_later_alarms_of_its_message)
{
    set(0x1324, 0x6000u << 16 | 0x5400u);  // core really out of spec
    powercut_check(nd(), message | aux | core, true);
    EXPECT_FALSE(failed());
    EXPECT_FALSE(logged("Voltage 'core' is out of spec"));
}

// A card colder than 0 C has not overheated (compared as signed degrees).
TEST_F(power_alarm, a_freezing_card_is_not_too_hot)
{
    set(0x1314, temperature_code(-5));
    powercut_check(nd(), message | temperature, true);
    EXPECT_FALSE(failed());
    EXPECT_TRUE(logged("Warning: Thermal spurious intr (Actual=-5 C Trigger=85 C)."));
    EXPECT_FALSE(logged("Temperature is too high"));
}

TEST_F(power_alarm, the_vcap_window_follows_the_capacitor_and_unmasks_the_alarm)
{
    nd()->mid.power_cut_capability = 1;
    set(0x130C, 0x51C0);
    set(0x1308, 0x6A00);
    set(0x1338, 0x1000);  // below the window: not fitted
    powercut_check(nd(), message | vcap_bad, true);
    EXPECT_TRUE(logged("powercut flush supported but NOT installed (62 mV)."));
    EXPECT_EQ(nd()->config.powercut_enabled, 0u);
    EXPECT_EQ(reg(0x130C), 0x51C0u);
    EXPECT_EQ(reg(0x1308), 0x6A00u);
    EXPECT_EQ(nd()->config.alarm.last_kind, 0x20u);
    EXPECT_EQ(nd()->config.alarm.range_min, 0x51C0u);
    EXPECT_EQ(reg(0x2004) & (1u << 24), 0u);  // only vcap: unmasked again

    set(0x1338, 0x6000);  // inside: fitted, the window widens
    powercut_check(nd(), message | (1u << 13), true);
    EXPECT_TRUE(logged("powercut flush supported and enabled"));
    EXPECT_EQ(nd()->config.powercut_enabled, 1u);
    EXPECT_EQ(reg(0x130C), 0x4A00u);
    EXPECT_EQ(reg(0x1308), 0x71C0u);
    EXPECT_EQ(nd()->config.alarm.range_max, 0x71C0u);
    EXPECT_FALSE(failed());
}

// The controller's alarm record on the ring reaches the judgement.
TEST_F(power_alarm, an_alarm_record_on_the_ring_is_judged)
{
    ASSERT_EQ(test_hooks(card).post_record_for_test(0, {message | aux}), qvo::card::record_rings::post_result::posted);
    intr_ring_poll_all(nd());
    EXPECT_TRUE(logged("Warning: Voltage 'aux' spurious intr."));
    EXPECT_FALSE(logged("Improperly handled interrupt"));
}

}  // namespace
}  // namespace qvo::driver::test
