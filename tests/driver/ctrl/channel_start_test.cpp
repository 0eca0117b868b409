#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "channel_fixture.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/request_work.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/smp_sensors.h"
#include "platform/card/card_images.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

using channel_start_stop = channel_under_test;

TEST_F(channel_start_stop, an_error_interrupt_while_configuring_fails_the_start) {
    bring_up();
    pipeline.mapped_block = 7;
    // What the interrupt path does while the channel is being configured.
    nd()->failure_flags.fetch_or(fail_flag_configuring);
    channel_fail_ex(nd(), true, 8);
    ASSERT_NE(nd()->channel_state.load(), channel_state_failed);

    EXPECT_EQ(channel_start(nd()), -1029);
    EXPECT_TRUE(logged("zdv0:0: Failing Channel due to error interrupt during initialization."));
    EXPECT_EQ(flags() & (chan_worker_exited | chan_poller_exited),
              chan_worker_exited | chan_poller_exited);
    EXPECT_FALSE(flags() & chan_smp_running);
    EXPECT_TRUE(pipeline.programmed.empty());
    EXPECT_EQ(nd()->failure_flags.load() & (fail_flag_configuring | fail_flag_queued), 0u);
}

TEST_F(channel_start_stop, no_mapped_erase_block_fails_the_start) {
    bring_up();
    EXPECT_EQ(channel_start(nd()), -22);
    EXPECT_TRUE(logged("zdv0:0: cannot find any mapped EBs"));
    EXPECT_EQ(flags() & (chan_worker_exited | chan_poller_exited),
              chan_worker_exited | chan_poller_exited);
}

TEST_F(channel_start_stop, priming_programs_pages_until_the_target_is_covered) {
    bring_up();
    pipeline.mapped_block = 7;
    pipeline.bank_pages = 3;
    ctrl_reg_write(nd()->regs, 0x1240, 10);
    bool quiet_while_programming = true;
    pipeline.on_program = [&] {
        quiet_while_programming = quiet_while_programming && nd()->threads.priming.load() &&
                                  test_hooks(card).register_for_test(0x1394) == 0 &&
                                  (test_hooks(card).register_for_test(0x2004) & (1u << 22)) != 0;
    };
    EXPECT_EQ(channel_prime_write_path(nd()), 0);
    EXPECT_EQ(pipeline.programmed, (std::vector<std::uint32_t>{0, 1, 2, 3}));  // 10 - 4 x 3 <= 0
    EXPECT_TRUE(quiet_while_programming);
    EXPECT_FALSE(nd()->threads.priming.load());
    EXPECT_EQ(test_hooks(card).register_for_test(0x1394), 0xFFFFFFFFu);
    EXPECT_EQ(test_hooks(card).register_for_test(0x2004) & (1u << 22), 0u);
}

TEST_F(channel_start_stop, a_program_that_cannot_be_submitted_ends_priming_with_minus_11) {
    bring_up();
    pipeline.mapped_block = 7;
    pipeline.fail_program_at = 2;
    ctrl_reg_write(nd()->regs, 0x1240, 100);
    EXPECT_EQ(channel_prime_write_path(nd()), -11);
    EXPECT_EQ(pipeline.programmed.size(), 2u);
    EXPECT_FALSE(nd()->threads.priming.load());
    EXPECT_EQ(test_hooks(card).register_for_test(0x1394), 0xFFFFFFFFu);
}

TEST_F(channel_start_stop, a_target_past_the_block_ends_at_its_last_page) {
    bring_up();
    pipeline.mapped_block = 7;
    pipeline.bank_pages = 0;
    nd()->pages_per_block = 4;
    ctrl_reg_write(nd()->regs, 0x1240, 1000);
    EXPECT_EQ(channel_prime_write_path(nd()), -11);
    EXPECT_EQ(pipeline.programmed.size(), 4u);
}

TEST_F(channel_start_stop, priming_gives_the_block_its_erase_state_back) {
    struct state_case {
        std::uint8_t before, after, kept;
    };
    // Restored when the state went down, reads 7, or was 0; otherwise cleared.
    const state_case cases[] = {{5, 3, 5}, {5, 7, 5}, {0, 4, 0}, {3, 5, 0}, {3, 3, 0}};
    bring_up();
    pipeline.mapped_block = 7;
    ctrl_reg_write(nd()->regs, 0x1240, 1);
    for (const auto& c : cases) {
        pipeline.programmed.clear();
        pipeline.erase_state = c.before;
        pipeline.erase_state_after = c.after;
        ASSERT_EQ(channel_prime_write_path(nd()), 0);
        EXPECT_EQ(pipeline.prime_done_state, c.kept) << int(c.before) << " -> " << int(c.after);
    }
}

TEST_F(channel_start_stop, a_started_channel_arms_the_power_cut_flush_only_when_it_is_enabled) {
    bring_up();
    pipeline.mapped_block = 7;
    for (std::uint8_t enabled : {0, 1}) {
        ctrl_reg_write(nd()->regs, 0x1380, 0);
        ctrl_reg_write(nd()->regs, 0x1388, 0);
        nd()->config.powercut_enabled = enabled;
        ASSERT_EQ(channel_start(nd()), 0);
        EXPECT_EQ(test_hooks(card).register_for_test(0x1380), enabled ? 0xFFFFFFFFu : 0u);
        EXPECT_EQ(test_hooks(card).register_for_test(0x1388), enabled ? 1u : 0u);
        channel_stop(nd());
    }
}

int completions_outstanding(nand_dev*) {
    return fake->complete_passes.load() == 0 ? 1 : 0;
}

TEST_F(channel_start_stop, stopping_finishes_the_requests_its_stopped_worker_left) {
    bring_up();
    pipeline.mapped_block = 7;
    ASSERT_EQ(channel_start(nd()), 0);
    pipeline_ops_swap stopping;
    stopping.ops.bring_up.requests_pending = completions_outstanding;
    stopping.install();
    nd()->channel_flags.fetch_or(chan_needs_completion);  // what a drain leaves
    channel_stop(nd());  // would wait for ever if nobody finished them
    EXPECT_GE(pipeline.complete_passes.load(), 1);
}

TEST_F(channel_start_stop, device_start_runs_the_channel_and_device_stop_ends_it) {
    bring_up();
    pipeline.mapped_block = 7;
    ASSERT_EQ(nand_dev_start(pd()), 0);
    EXPECT_TRUE(pd()->channel_started);
    EXPECT_TRUE(pd()->on_device_list);
    EXPECT_TRUE(flags() & chan_smp_running);
    EXPECT_TRUE(logged("probed zdv0"));
    nand_dev_stop(pd(), false);
    EXPECT_FALSE(pd()->channel_started);
    EXPECT_FALSE(pd()->on_device_list);
    EXPECT_EQ(flags() & (chan_worker_exited | chan_poller_exited),
              chan_worker_exited | chan_poller_exited);
    EXPECT_FALSE(flags() & chan_smp_running);
}

TEST_F(channel_start_stop, a_device_whose_channel_cannot_start_is_unavailable) {
    bring_up();  // the pipeline has no mapped erase block
    EXPECT_EQ(nand_dev_start(pd()), -22);
    EXPECT_FALSE(pd()->channel_started);
    EXPECT_FALSE(pd()->on_device_list);
    EXPECT_TRUE(logged("zdv0:0: Failed to complete data channel startup"));
    EXPECT_TRUE(logged("zdv0:0: Device is unavailable."));
    EXPECT_TRUE(logged("zdv0:0: Driver start failed with error -22"));
    EXPECT_FALSE(flags() & chan_smp_running);
}

TEST_F(channel_start_stop, a_card_in_minimal_mode_starts_no_threads) {
    ctrl_params_current().force_minimal_mode = 1;
    ASSERT_EQ(configure(), 0);
    ASSERT_EQ(nand_dev_start(pd()), 0);
    EXPECT_TRUE(pd()->on_device_list);
    EXPECT_FALSE(pd()->channel_started);
    EXPECT_EQ(nd()->monitor, nullptr);
    EXPECT_FALSE(flags() & chan_smp_running);
    nand_dev_stop(pd(), false);
}

TEST_F(channel_start_stop, a_started_channel_polls_the_sensors_on_the_driven_clock) {
    bring_up();
    pipeline.mapped_block = 7;
    ASSERT_EQ(channel_start(nd()), 0);
    ASSERT_NE(nd()->monitor, nullptr);
    // The monitoring thread sleeps on the driven clock: each look moves it
    // a second on, so a pass comes however late the thread reaches its wait.
    const auto polled = [&](int tenths) {
        for (int i = 0; i < 200; ++i) {
            if (nand_temp_max(nd()->monitor) == tenths) return true;
            qvo::kernel::clock_advance_for_test(1000000);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    ASSERT_TRUE(polled(420));
    EXPECT_EQ(board_temp(nd()->monitor), 453);
    test_hooks(card).set_sensor_for_test(qvo::card::temperature_key, 138, 530);
    EXPECT_TRUE(polled(530));
    channel_stop(nd());
    EXPECT_EQ(nd()->monitor, nullptr);
}

TEST(channel_work_tables, priming_takes_the_last_block_neither_map_copy_nor_removed) {
    nand_dev nd;
    channel_work work = pipeline_channel_work();
    EXPECT_EQ(work.mapped_block_last(&nd), -1);  // no erase-block tables
    ASSERT_NE(nand_bdev_of(&nd, true), nullptr);
    ASSERT_EQ(leb_state_init(&nd, 8), 0);
    leb_get(&nd, 7)->reserved = 1;
    leb_get(&nd, 6)->reserved = 2;
    EXPECT_EQ(work.mapped_block_last(&nd), 5);

    leb_state* l = leb_get(&nd, 5);
    l->media_state = leb_erased_full;
    l->last_index = 12;
    l->bank_layouts[3].raw_bytes = 17600;
    EXPECT_EQ(work.block_erase_state(&nd, 5), leb_erased_full);
    EXPECT_EQ(work.bank_page_count(&nd, 5, 3), 17600u);
    work.block_prime_done(&nd, 5, leb_partial_writeable);
    EXPECT_EQ(l->last_index, leb_none);
    EXPECT_EQ(l->media_state, leb_partial_writeable);

    for (std::uint32_t i = 0; i < 6; ++i) leb_get(&nd, i)->reserved = 1;
    EXPECT_EQ(work.mapped_block_last(&nd), -1);
    leb_state_fini(&nd);
}

}  // namespace
}  // namespace qvo::driver::test
