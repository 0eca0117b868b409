// Erase-block selection, the processing queues, the pacing credit and the
// settings, on an attached small card whose groomer is switched off so the
// tests set the blocks' states by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/ftl/groom_pacing.h"
#include "driver/ftl/groom_policy.h"
#include "driver/ftl/groom_queues.h"
#include "driver/ftl/groom_settings.h"
#include "groom_card_fixture.h"

namespace qvo::driver::test {
namespace {

struct groom_select : groom_card {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(groom_card::SetUp());
        ASSERT_NO_FATAL_FAILURE(format_and_attach(2.0, groom_attach_no_groomer));
        groomer_stop(&log());  // nothing but the test touches the queues
        first = log().first_block;
        // Every block becomes a closed, eligible one with no valid packets
        // and erase count 10; the detach at the end finds them as they were.
        for (std::uint16_t x = first; x < first + log().block_count; ++x) {
            saved.push_back(leb_func_get(&log().ebs[x]));
            kqvo_state_set(&log().ebs[x].func, QVO_LEB_FUNC_CLOSED);
            set(x, 0, 10);
        }
    }
    void TearDown() override {
        if (inst())
            for (std::uint16_t x = first; x < first + saved.size(); ++x) {
                kqvo_state_set(&log().ebs[x].func, saved[x - first]);
                kqvo_state_set(&log().ebs[x].proc, 0);
                set(x, 0, 10);
            }
        groom_card::TearDown();
    }
    void set(std::uint16_t b, std::uint32_t valid, std::uint32_t erase_count) {
        inst()->vbm_counts[b].valid = valid;
        leb(b)->erase_count = erase_count;
    }
    std::uint32_t usable(std::uint16_t b) { return groom_block_usable(&log(), b); }
    std::uint16_t b(int i) { return static_cast<std::uint16_t>(first + i); }
    // Blocks other than those named are made ineligible.
    void only(std::initializer_list<std::uint16_t> blocks) {
        for (std::uint16_t x = first; x < first + log().block_count; ++x)
            if (std::find(blocks.begin(), blocks.end(), x) == blocks.end())
                kqvo_state_set(&log().ebs[x].func, QVO_LEB_FUNC_ERASED);
    }
    std::uint16_t first = 0;
    std::vector<std::int32_t> saved;
};

TEST_F(groom_select, bucket_compresses_large_counts) {
    struct row {
        std::uint32_t x, bucket;
    } const rows[] = {{0, 0}, {16, 16}, {17, 17}, {18, 17}, {31, 24}, {32, 24}, {1000, 64}};
    for (const row& r : rows) EXPECT_EQ(groom_bucket(r.x), r.bucket) << r.x;
}

TEST_F(groom_select, empty_or_full_by_the_share_of_valid_data) {
    only({b(0), b(1)});
    const std::uint32_t u = usable(b(0));
    struct row {
        std::uint32_t emptiest_pct;
        bool emptiest_wins;
    } const rows[] = {{19, true}, {20, false}};
    for (const row& r : rows) {
        // The emptiest block also reclaims the most: the policy's name says
        // which of the two scores chose it.
        set(b(0), (u * r.emptiest_pct + 99) / 100, 10);
        set(b(1), u / 2, 10);
        groom_selection s =
            groom_policy_empty_full(gc(), 20, gc()->valid_unit, gc()->reclaim_unit, 1);
        EXPECT_EQ(s.eb, b(0)) << r.emptiest_pct;
        EXPECT_STREQ(s.policy, r.emptiest_wins ? "empty" : "full ") << r.emptiest_pct;
    }
}

TEST_F(groom_select, equal_scores_go_to_the_less_worn_block) {
    only({b(0), b(1)});
    set(b(0), 100, 20);
    set(b(1), 100, 5);
    EXPECT_EQ(groom_policy_empty_full(gc(), 20, gc()->valid_unit, gc()->reclaim_unit, 1).eb, b(1));
    set(b(1), 100, 30);
    EXPECT_EQ(groom_policy_empty_full(gc(), 20, gc()->valid_unit, gc()->reclaim_unit, 1).eb, b(0));
}

TEST_F(groom_select, a_full_block_is_never_chosen_for_space) {
    only({b(0)});
    set(b(0), usable(b(0)), 10);
    EXPECT_EQ(groom_policy_empty_full(gc(), 20, gc()->valid_unit, gc()->reclaim_unit, 1).eb,
              0xFFFF);
}

TEST_F(groom_select, low_pe_takes_the_least_worn_block_only_past_the_threshold) {
    only({b(0), b(1)});
    set(b(0), usable(b(0)), 100);  // full of valid data, least worn
    set(b(1), 0, 1000);
    EXPECT_EQ(groom_policy_lowpe(gc(), 100).eb, b(0));
    EXPECT_EQ(groom_policy_lowpe(gc(), 5000).eb, 0xFFFF);
    // The dispatcher runs it every (lowpe_every + 1)-th selection.
    gc()->lowpe_threshold = 100;
    gc()->lowpe_every = 3;
    std::uint32_t counter = 0;
    std::vector<std::uint16_t> picks;
    for (int i = 0; i < 4; ++i)
        picks.push_back(groom_select_eb(gc(), &counter, groom_select_urgent));
    EXPECT_EQ(picks, (std::vector<std::uint16_t>{b(1), b(1), b(1), b(0)}));
}

TEST_F(groom_select, older_takes_the_oldest_erase_time) {
    only({b(0), b(1), b(2)});
    leb(b(0))->erase_time = 1000;
    leb(b(1))->erase_time = 500;
    leb(b(2))->erase_time = 0xFFFFFFF0;  // in the future: age 1
    EXPECT_EQ(groom_policy_older(gc()).eb, b(1));
}

TEST_F(groom_select, cost_benefit_prefers_old_and_empty_and_the_first_on_ties) {
    only({b(0), b(1)});
    leb(b(0))->erase_time = leb(b(1))->erase_time = 1000;
    set(b(0), 100, 10);
    set(b(1), 100, 10);
    EXPECT_EQ(groom_policy_bcbau(gc(), 1000, gc()->reclaim_unit, 1).eb, b(0));
    set(b(0), usable(b(0)) / 2, 10);
    EXPECT_EQ(groom_policy_bcbau(gc(), 1000, gc()->reclaim_unit, 1).eb, b(1));
}

TEST_F(groom_select, a_block_at_the_last_write_is_not_eligible) {
    only({b(0)});
    set(b(0), 10, 10);
    log().last_write = b(0) | std::uint64_t{5} << 32;
    EXPECT_TRUE(log_reaches_last_write(&log(), b(0)));
    EXPECT_EQ(groom_policy_older(gc()).eb, 0xFFFF);
    log().last_write = 0xFFFF;
    EXPECT_EQ(groom_policy_older(gc()).eb, b(0));
}

TEST_F(groom_select, queue_requests_follow_the_processing_state) {
    const std::uint16_t x = b(0);
    ASSERT_EQ(eb_queue_groom(&log(), x, 2), 0);
    EXPECT_EQ(eb_proc_get(&log(), x), QVO_LEB_PROC_PENDING_NORMAL_GROOM);
    EXPECT_EQ(eb_request_scan(&log(), x, false), -EBUSY);
    EXPECT_EQ(eb_queue_groom(&log(), x, 2), -1);
    // An urgent request takes it off the normal queue onto the urgent one.
    EXPECT_EQ(eb_request_urgent_groom(&log(), x), 0);
    bool urgent = false;
    EXPECT_EQ(eb_groom_next(gc(), &urgent), x);
    EXPECT_TRUE(urgent);
    EXPECT_EQ(eb_proc_get(&log(), x), QVO_LEB_PROC_GROOM);
    // Asking again while it is groomed changes nothing.
    EXPECT_EQ(eb_request_urgent_groom(&log(), x), 0);
    EXPECT_EQ(eb_proc_get(&log(), x), QVO_LEB_PROC_GROOM);
    EXPECT_TRUE(gc_groom_queues_empty(gc()));
    // Outside the log and reserved blocks are refused.
    EXPECT_EQ(eb_request_urgent_groom(&log(), 0xFFF0), -EBADF);
}

TEST_F(groom_select, normal_groom_queue_is_ordered_by_valid_packets) {
    set(b(0), 10, 10);
    set(b(1), 30, 10);
    set(b(2), 20, 10);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(eb_queue_groom(&log(), b(i), 2), 0);
    std::vector<std::uint16_t> order;
    bool urgent;
    for (std::uint16_t x; (x = eb_groom_next(gc(), &urgent)) != 0xFFFF;) order.push_back(x);
    EXPECT_EQ(order, (std::vector<std::uint16_t>{b(1), b(2), b(0)}));
}

TEST_F(groom_select, a_request_while_the_log_is_not_running_only_marks_the_block) {
    kqvo_state_set(&log().state, QVO_LOG_COMPACTING);
    EXPECT_EQ(eb_request_urgent_groom(&log(), b(0)), 0);
    EXPECT_NE(leb(b(0))->flags & leb_flag_groom, 0u);
    EXPECT_TRUE(gc_groom_queues_empty(gc()));
    kqvo_state_set(&log().state, QVO_LOG_RUNNING);
}

TEST_F(groom_select, unreadable_blocks_slow_writes_at_five_and_fail_the_device_at_nine) {
    for (int i = 0; i < 9; ++i) {
        const std::uint16_t x = b(i % 8);
        kqvo_state_set(&log().ebs[x].proc, QVO_LEB_PROC_GROOM);
        eb_groom_read_failed(&log(), x);
        EXPECT_EQ(eb_proc_get(&log(), x), QVO_LEB_PROC_DATA_INTEGRITY_FAIL);
        if (i == 3) {
            EXPECT_EQ(inst()->read_only_mode, 0u);
        }
        if (i == 4) {
            EXPECT_EQ(inst()->read_only_mode, 1u);
            EXPECT_EQ(inst()->read_only_reason, 10u);
        }
        if (i < 8) {
            EXPECT_NE(log_state_get(&log()), QVO_LOG_UNRECOVERABLE_ERROR) << i;
        }
    }
    EXPECT_EQ(count_logged("Slowing writes."), 1);
    EXPECT_TRUE(logged("Failing device. Unable to read gc data from too many LEBs."));
    EXPECT_EQ(log_state_get(&log()), QVO_LOG_UNRECOVERABLE_ERROR);
    EXPECT_EQ(nd()->channel_state.load(), channel_state_failed);
}

TEST_F(groom_select, the_credit_step_grows_as_free_space_nears_the_wall) {
    const std::uint16_t x = b(0);
    set(x, usable(x) / 2, 10);
    // Half valid: a raw weight of 99 packets; the step is twice the weight
    // after pacing.
    gc()->high_water_delta = 1;
    gc()->low_water_delta = log().packets_per_eb;
    EXPECT_EQ(groom_write_credit(gc(), x), 2u * (99 * 10 / 100));  // plenty of room: a tenth
    gc()->low_water_delta = ~0ull >> 8;
    EXPECT_EQ(groom_write_credit(gc(), x), 2u * 99 * 100);  // at the wall: a hundredfold
    // An urgent block weighs as 80% valid and never less than 800.
    log().ebs[x].groom_class = groom_class_urgent;
    gc()->low_water_delta = log().packets_per_eb;
    EXPECT_EQ(groom_write_credit(gc(), x), 800u);
}

TEST_F(groom_select, settings_out_of_range_are_refused_and_kept) {
    const std::uint32_t p = log().packets_per_eb;
    struct row {
        const char* name;
        int (*set)(groom_control*, std::uint64_t);
        std::uint64_t value;
        int result;
    } const rows[] = {
        {"low delta below a block",
         [](groom_control* g, std::uint64_t v) { return groom_set_low_water_delta(g, v); }, p - 1,
         -EINVAL},
        {"low delta of a block",
         [](groom_control* g, std::uint64_t v) { return groom_set_low_water_delta(g, v); }, p, 0},
        {"high delta below a block",
         [](groom_control* g, std::uint64_t v) { return groom_set_high_water_delta(g, v); }, p - 1,
         -EINVAL},
        {"oldest interval 100",
         [](groom_control* g, std::uint64_t v) {
             return groom_set_oldest_interval(g, static_cast<std::uint32_t>(v));
         },
         100, -EINVAL},
        {"oldest interval 101",
         [](groom_control* g, std::uint64_t v) {
             return groom_set_oldest_interval(g, static_cast<std::uint32_t>(v));
         },
         101, 0},
        {"vbm ranges 0",
         [](groom_control* g, std::uint64_t v) {
             return groom_set_max_vbm_ranges(g, static_cast<std::uint32_t>(v));
         },
         0, -EINVAL},
        {"vbm ranges 101",
         [](groom_control* g, std::uint64_t v) {
             return groom_set_max_vbm_ranges(g, static_cast<std::uint32_t>(v));
         },
         101, -EINVAL},
        {"vbm ranges 1",
         [](groom_control* g, std::uint64_t v) {
             return groom_set_max_vbm_ranges(g, static_cast<std::uint32_t>(v));
         },
         1, 0},
    };
    for (const row& r : rows) EXPECT_EQ(r.set(gc(), r.value), r.result) << r.name;
    EXPECT_EQ(gc()->low_water_delta, p);
    EXPECT_EQ(gc()->oldest_interval_ms, 101u);
    EXPECT_EQ(gc()->max_vbm_ranges, 1u);
    EXPECT_TRUE(logged("too small (minimum"));
    EXPECT_TRUE(logged("oldest groom value should be greater than 1/10 second (100)"));
}

TEST_F(groom_select, groom_buffer_size_takes_its_bounds) {
    nand_bdev* bd = nand_bdev_of(nd());
    const std::uint32_t min = bd->geo.page_size / 1024 * 3;
    const std::uint32_t max = groom_buffer_max_kib(nd());
    EXPECT_EQ(groom_set_buffer_size(gc(), min - 1), -EINVAL);
    EXPECT_EQ(groom_set_buffer_size(gc(), max + 1), -EINVAL);
    EXPECT_EQ(groom_set_buffer_size(gc(), min), 0);
    EXPECT_EQ(groom_buffer_size(gc()), min);
    EXPECT_EQ(groom_set_buffer_size(gc(), max), 0);
    EXPECT_EQ(groom_buffer_size(gc()), max);
}

TEST_F(groom_select, effectiveness_averages_follow_the_erased_blocks) {
    groom_record_effectiveness(gc(), b(0), usable(b(0)));
    char text[512];
    groom_effectiveness_text(gc(), text, sizeof text);
    EXPECT_NE(std::strstr(text, "Computed averages over last 1 samples: 100.00\n"), nullptr)
        << text;
    groom_record_effectiveness(gc(), b(0), 0);
    groom_effectiveness_text(gc(), text, sizeof text);
    EXPECT_NE(std::strstr(text, "Computed averages over last 1 samples: 0.00\n"), nullptr) << text;
}

}  // namespace
}  // namespace qvo::driver::test
