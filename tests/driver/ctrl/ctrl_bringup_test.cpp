#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/support/pipeline_ops_swap.h"
#include "platform/kernel/cpu.h"
#include "platform/card/test_hooks/card_test_hooks.h"

#include <thread>

namespace qvo::driver::test {
namespace {

using bring_up = card_under_test;

TEST_F(bring_up, healthy_card_comes_up_with_only_the_pipeline_missing) {
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(nd()->controller_type, 3);
    EXPECT_TRUE(nd()->smp_present);
    EXPECT_STREQ(nd()->mid.product_name, "Tarvex Duo 1600");
    EXPECT_STREQ(nd()->mid.product_uuid, "3f2c9a61-5d4e-4b7a-9c1e-0a8b7c6d5e4f");
    EXPECT_STREQ(nd()->mid.board_serial, "1416G0101");
    EXPECT_EQ(pd()->adapter_serial, 104729u);
    EXPECT_EQ(nd()->mid.physical_banks, 8u);
    EXPECT_EQ(nd()->mid.nand_id_length, 5u);
    EXPECT_EQ(nd()->smp.controller_present, 1);
    EXPECT_EQ(nd()->smp.adapter_present, 1);
    // The request pipeline answers "not supported": the only reason left.
    EXPECT_EQ(pd()->minimal_mode_flags, 0x2001u);
    EXPECT_TRUE(logged("General channel initialization failure. error code:-95"));
    EXPECT_EQ(test_hooks(card).register_for_test(0x1258), qvo::card::card_description{}.firmware_version);
    EXPECT_EQ(test_hooks(card).resets_for_test(), 1u);
    EXPECT_EQ(test_hooks(card).minimal_pulses_for_test(), 1u);
}

TEST_F(bring_up, with_a_working_pipeline_the_card_is_not_minimal) {
    pipeline_ops_swap ok;
    bring_up_answer(&ok.ops.bring_up, [](nand_dev*) { return 0; });
    ok.install();
    int rc = configure();
    ok.restore();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(pd()->minimal_mode_flags, 0u);
    EXPECT_EQ(nd()->minimal, 0);
    EXPECT_EQ(test_hooks(card).minimal_pulses_for_test(), 0u);
}

struct fault_case {
    const char* script;
    std::uint32_t flags;
    const char* message;
};

class bring_up_fault : public card_under_test, public ::testing::WithParamInterface<fault_case> {};

TEST_P(bring_up_fault, lands_in_minimal_mode_with_its_reason) {
    make_card_with(GetParam().script);
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(pd()->minimal_mode_flags & GetParam().flags, GetParam().flags);
    EXPECT_TRUE(logged(GetParam().message)) << GetParam().message;
    EXPECT_EQ(nd()->minimal, 1);
    EXPECT_EQ(test_hooks(card).minimal_pulses_for_test(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    scripts, bring_up_fault,
    ::testing::Values(
        fault_case{"incompatible_firmware", 0x3, "MINIMAL MODE DRIVER: firmware is incompatible."},
        fault_case{"poisoned_firmware", 0x3, "poisoned version"},
        fault_case{"no_smp", 0x1001, "MINIMAL MODE DRIVER: Unable to communicate with SMP"},
        fault_case{"smp_silent", 0x1001, "MINIMAL MODE DRIVER: Unable to communicate with SMP"},
        fault_case{"smp_boot_loader", 0x101, "MINIMAL MODE DRIVER: SMP Microcode not in Run mode."},
        fault_case{"broken_mid", 0x201, "MINIMAL MODE DRIVER: failed to load midprom data"},
        fault_case{"unsupported_nand", 0x401, "doesn't match NAND Present Mask"},
        fault_case{"fallback_firmware", 0x4001, "ICAP: Board is running on FALLBACK Firmware."}),
    [](const auto& p) { return std::string(p.param.script); });

TEST_F(bring_up, forced_minimal_mode_reports_reason_8) {
    ctrl_params_current().force_minimal_mode = 1;
    ASSERT_EQ(configure(), 0);
    minimal_mode_state state;
    minimal_mode_report(pd(), 0, &state);
    EXPECT_EQ(state.reason_bits & 0x8, 0x8u);
    EXPECT_EQ(state.minimal, 1);
    EXPECT_TRUE(logged("MINIMAL MODE DRIVER: forced by module parameter."));
}

TEST_F(bring_up, configure_refusals) {
    const struct {
        const char* name;
        void (*setup)(qvo::card::card_description&);
        const char* message;
    } cases[] = {
        {"lost bus", [](auto& d) { d.lost_bus = true; }, "Startup detected lost bus enumeration."},
        {"build word 0", [](auto& d) { d.build_word = 0; }, "Controller not fully configured"},
        {"V5", [](auto& d) { d.hardware_code = 2; }, "V5 hardware not supported"},
        {"V6", [](auto& d) { d.hardware_code = 3; }, "V6 hardware not supported"},
        {"S4", [](auto& d) { d.hardware_code = 4; }, "S4 hardware not supported"},
        {"S5", [](auto& d) { d.hardware_code = 6; }, "S5 hardware not supported"},
        {"unknown", [](auto& d) { d.hardware_code = 9; }, "U 0x00000009 hardware not supported"},
    };
    for (const auto& c : cases) {
        qvo::kernel::trace_capture_clear_for_test();
        qvo::card::card_description d;
        c.setup(d);
        make_card(d);
        EXPECT_EQ(configure(), -22) << c.name;
        EXPECT_EQ(ctrl, nullptr) << c.name;
        EXPECT_TRUE(logged(c.message)) << c.name;
        EXPECT_TRUE(logged("Controller failed to initialize (error -22)")) << c.name;
    }
}

TEST_F(bring_up, hardware_code_5_continues_with_one_queue) {
    qvo::card::card_description d;
    d.hardware_code = 5;
    make_card(d);
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(nd()->controller_type, 4);
    EXPECT_EQ(ctrl->hardware_queues, 1u);
    EXPECT_FALSE(nd()->board_info_present);
}

TEST_F(bring_up, queue_field_0_means_16_queues) {
    qvo::card::card_description d;
    d.queue_field = 0;
    make_card(d);
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(ctrl->hardware_queues, 16u);
    unsigned groups = std::min(qvo::kernel::active_processor_count(), 14u);
    EXPECT_EQ(nd()->primary_ring, 1u);
    EXPECT_EQ(nd()->queues_in_use, groups + 2);
}

TEST_F(bring_up, card_numbers_take_the_lowest_free_one) {
    ASSERT_EQ(configure(), 0);
    ctrl_record* second = nullptr;
    auto other = std::make_shared<qvo::card::sim_card>(qvo::card::default_card_description(1));
    ASSERT_EQ(ctrl_configure("0000:06:00.0", ctrl_regs_over_function(other.get()), &second), 0);
    EXPECT_EQ(pd()->card_number, 0u);
    EXPECT_EQ(second->pipeline->card_number, 1u);
    ctrl_release(ctrl);
    ctrl = nullptr;
    auto third_card = std::make_shared<qvo::card::sim_card>(qvo::card::default_card_description(2));
    ASSERT_EQ(ctrl_configure("0000:07:00.0", ctrl_regs_over_function(third_card.get()), &ctrl), 0);
    EXPECT_EQ(pd()->card_number, 0u);
    ctrl_release(second);
    // Released while its card is still there: release writes to the card.
    ctrl_release(ctrl);
    ctrl = nullptr;
}

TEST_F(bring_up, minimal_mode_report_maps_bits) {
    const struct {
        std::uint32_t flags;
        int error;
        std::uint32_t reported;
        std::uint8_t minimal;
    } cases[] = {
        {0x3, 0, 0x1, 1},    {0x5, 0, 0x2, 1},   {0x11, 0, 0x8, 1},      {0x21, 0, 0x0, 1},
        {0x41, 0, 0x20, 1},  {0x81, 0, 0x40, 1}, {0x1001, 0, 0x1000, 1}, {0x20001, 0, 0x20000, 1},
        {0x0, -12, 0x80, 1}, {0x0, 0, 0x0, 0},   {0x100001, 0, 0x0, 1},
    };
    for (const auto& c : cases) {
        pipeline_dev pd;
        pd.minimal_mode_flags = c.flags;
        minimal_mode_state s;
        minimal_mode_report(&pd, c.error, &s);
        EXPECT_EQ(s.reason_bits, c.reported) << std::hex << c.flags;
        EXPECT_EQ(s.minimal, c.minimal) << std::hex << c.flags;
    }
}

TEST_F(bring_up, started_device_list_is_tried_not_waited_for) {
    ASSERT_EQ(configure(), 0);
    ASSERT_EQ(nand_dev_start(pd()), 0);
    int count = 0;
    EXPECT_EQ(nand_dev_for_each([](pipeline_dev*, void* n) { return ++*static_cast<int*>(n), 0; },
                                &count),
              0);
    EXPECT_EQ(count, 1);
    std::atomic<bool> flags[2] = {false, false};  // held, release
    std::thread holder([&] {
        nand_dev_for_each(
            [](pipeline_dev*, void* user) {
                auto* f = static_cast<std::atomic<bool>*>(user);
                f[0] = true;
                while (!f[1]) std::this_thread::yield();
                return 0;
            },
            flags);
    });
    while (!flags[0]) std::this_thread::yield();
    EXPECT_EQ(nand_dev_for_each([](pipeline_dev*, void*) { return 0; }, nullptr), -16);
    flags[1] = true;
    holder.join();
}

TEST_F(bring_up, lost_bus_after_start_fails_the_channel_once) {
    ASSERT_EQ(configure(), 0);
    test_hooks(card).lose_bus_for_test();
    lost_bus_check(nd());
    lost_bus_check(nd());
    EXPECT_EQ(nd()->channel_state.load(), channel_state_failed);
    EXPECT_EQ(nd()->failure_reason.load(), fail_reason_lost_bus);
    EXPECT_EQ(pd()->bus_present, 0);
}

TEST_F(bring_up, first_failure_reason_stays_and_configuring_only_queues) {
    nand_dev nd;
    nd.failure_flags = fail_flag_configuring;
    channel_fail_ex(&nd, true, 4);
    EXPECT_EQ(nd.failure_flags.load(), fail_flag_configuring | fail_flag_queued | fail_flag_dump);
    EXPECT_NE(nd.channel_state.load(), channel_state_failed);
    nd.failure_flags = 0;
    channel_fail(&nd, 2);
    channel_fail(&nd, 16);
    EXPECT_EQ(nd.failure_reason.load(), 2u);
}

}  // namespace
}  // namespace qvo::driver::test
