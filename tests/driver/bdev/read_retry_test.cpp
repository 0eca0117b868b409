// Read retry over a small device with erase-block tables and issue queues
// and no card: requests are plain records, resubmission and the hand-over
// to the completion path are recorded by stand-ins.
#include "driver/bdev/read_retry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bdev_fixture.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_queues.h"
#include "driver/bdev/nand_stats.h"
#include "driver/bdev/retry_map.h"

namespace qvo::driver::test {
namespace {

struct retry_calls {
    std::vector<nand_request*> resubmitted;
    std::vector<nand_request*> finished;
    bool resubmit_ok = true;
};
retry_calls calls;

struct read_retry : bdev_device {
    void SetUp() override { SetUpWith(1); }
    void SetUpWith(std::uint32_t parity_pads)
    {
        calls = retry_calls{};
        saved = read_retry_ops_current();
        read_retry_ops stand_in = read_retry_ops_default();
        stand_in.resubmit = [](nand_dev*, nand_request* r) {
            calls.resubmitted.push_back(r);
            return calls.resubmit_ok;
        };
        stand_in.finish_failed = [](nand_dev*, nand_request* r) { calls.finished.push_back(r); };
        read_retry_ops_set(stand_in);
        nand_geometry_source g = small_geometry();
        g.data_pads = 4 - parity_pads;
        g.parity_pads = parity_pads;
        tables(g);
        ASSERT_EQ(nand_queues_init(nd()), 0);
        bdev()->erase_blocks = 6;  // as the erase-block set-up leaves it
        ASSERT_EQ(retry_map_alloc(nd()), 0);
    }
    void TearDown() override
    {
        read_retry_ops_set(saved);
        retry_map_free(nd());
        nand_queues_fini(nd());
    }

    // A read of block 3, bank 1 that came back uncorrectable on pad 2.
    nand_request* failed_read(std::uint32_t failing_pad = 2)
    {
        auto r = std::make_unique<nand_request>();
        std::memset(r.get(), 0, sizeof(nand_request));
        r->dev = nd();
        r->op = NAND_OP_READ;
        r->tag = static_cast<std::uint16_t>(requests.size() + 1);
        r->params.read.erase_block = 3;
        r->params.read.length = 4096;
        for (auto& pad : r->issue.subst_pad)
            pad = -1;
        r->issue.media_location = 3 | 1u << 16;
        fail_again(r.get(), failing_pad);
        requests.push_back(std::move(r));
        return requests.back().get();
    }
    static void fail_again(nand_request* r, std::uint32_t pad, std::uint32_t good = 0)
    {
        r->status = -1024;
        r->flags |= NAND_REQ_FAILED;
        r->issue.uncorrectable_banks = 1u << 1;
        r->issue.failing_pad = pad;
        r->issue.good_bytes = good;
    }
    static void succeed(nand_request* r)
    {
        r->status = 0;
        r->flags &= ~NAND_REQ_FAILED;
        r->issue.uncorrectable_banks = 0;
    }
    retry_entry* entry() { return retry_map_entry(nd(), 3, 1); }
    leb_bank_layout& layout() { return leb_get(nd(), 3)->bank_layouts[1]; }
    nand_queue& rr_queue() { return nand_queues_of(nd())->q[nq_read_retry]; }

    read_retry_ops saved{};
    std::vector<std::unique_ptr<nand_request>> requests;
};

TEST_F(read_retry, the_map_has_eight_idle_entries_per_block)
{
    read_retry_map* map = retry_map_of(nd());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->count, 6u * 8u);
    const retry_entry& e = map->entries[5 * 8 + 7];
    EXPECT_EQ(e.erase_block, 5);
    EXPECT_EQ(e.bank, 7);
    EXPECT_EQ(e.state, retry_idle);
    EXPECT_EQ(e.key, ~0ull);
    EXPECT_EQ(e.failing_pad, -1);
    EXPECT_EQ(retry_map_entry(nd(), 6, 0), nullptr);  // past the last block
}

TEST_F(read_retry, no_blocks_no_map_and_no_memory_is_refused)
{
    retry_map_free(nd());
    const std::uint32_t blocks = bdev()->erase_blocks;
    bdev()->erase_blocks = 0;
    EXPECT_EQ(retry_map_alloc(nd()), 0);
    EXPECT_EQ(retry_map_of(nd()), nullptr);
    bdev()->erase_blocks = blocks;
    qvo::kernel::pool_fail_after_for_test(qvo::kernel::pool_tag("rrm4"), 0, 1);
    EXPECT_EQ(retry_map_alloc(nd()), -12);
    EXPECT_EQ(retry_map_of(nd()), nullptr);
}

// Reads the retry leaves alone finish at once and change nothing.
TEST_F(read_retry, ineligible_reads_finish_untouched)
{
    struct row {
        const char* what;
        void (*shape)(nand_request*);
    };
    const row rows[] = {
        {"success", [](nand_request* r) { succeed(r); }},
        {"retry not allowed", [](nand_request* r) { r->flags |= NAND_REQ_NO_RETRY; }},
        {"another error", [](nand_request* r) { r->status = -5; }},
        {"no uncorrectable bank, several pads",
         [](nand_request* r) {
             r->issue.uncorrectable_banks = 0;
             r->issue.parity_fixable_banks = 2;
             r->issue.multi_pad = 1;
         }},
    };
    for (const row& c : rows) {
        nand_request* r = failed_read();
        c.shape(r);
        EXPECT_EQ(read_retry_decide(nd(), r), 1) << c.what;
        EXPECT_EQ(r->issue.retry, nullptr) << c.what;
    }
    EXPECT_TRUE(calls.resubmitted.empty());
    EXPECT_EQ(nand_stats_of(nd())->retry_requests.load(), 0u);
    EXPECT_EQ(entry()->state, retry_idle);
}

TEST_F(read_retry, a_failed_read_is_rebuilt_from_parity_and_the_pad_remembered)
{
    nand_request* r = failed_read(2);
    EXPECT_EQ(read_retry_decide(nd(), r), 0);
    ASSERT_EQ(calls.resubmitted, std::vector<nand_request*>{r});
    EXPECT_TRUE(r->flags & NAND_REQ_PARITY_IN_USE);
    EXPECT_EQ(r->issue.subst_pad[1], 2);
    EXPECT_EQ(r->issue.subst_pad[0], -1);
    EXPECT_EQ(entry()->owner, r);
    EXPECT_EQ(entry()->state, retry_parity);
    EXPECT_EQ(entry()->retries, 1u);
    EXPECT_EQ(nand_stats_of(nd())->retry_requests.load(), 1u);
    EXPECT_EQ(nand_stats_of(nd())->parity_substitutions.load(), 1u);

    succeed(r);
    EXPECT_EQ(read_retry_decide(nd(), r), 1);
    EXPECT_EQ(layout().sticky, 2);
    EXPECT_EQ(entry()->state, retry_idle);
    EXPECT_EQ(entry()->owner, nullptr);
    EXPECT_EQ(r->issue.retry, nullptr);
}

TEST_F(read_retry, a_read_that_fails_again_without_progress_fails_for_good)
{
    nand_request* r = failed_read(2);
    ASSERT_EQ(read_retry_decide(nd(), r), 0);
    fail_again(r, 2);  // no good data ahead of the failing unit
    EXPECT_EQ(read_retry_decide(nd(), r), 1);
    EXPECT_EQ(r->status, -1024);
    EXPECT_EQ(calls.resubmitted.size(), 1u);
    EXPECT_EQ(entry()->state, retry_idle);
    EXPECT_EQ(leb_get(nd(), 3)->bank_read_failures[1], 1u);
    EXPECT_TRUE(leb_get(nd(), 3)->flags & leb_flag_groom);
    EXPECT_EQ(layout().sticky, -1);
    EXPECT_TRUE(logged("Read request 1 ("));
    EXPECT_TRUE(logged("failed (3:0 - 4096). EB read count = 0."));
}

TEST_F(read_retry, progress_keeps_the_substitution_going)
{
    nand_request* r = failed_read(2);
    ASSERT_EQ(read_retry_decide(nd(), r), 0);
    fail_again(r, 0, 1024);  // further on, another pad
    EXPECT_EQ(read_retry_decide(nd(), r), 0);
    EXPECT_EQ(r->issue.subst_pad[1], 0);
    EXPECT_EQ(entry()->retries, 2u);
}

// Parity rebuilds one pad of a row, and every attempt reads the whole range
// again: a substituted read that still reports more than one failing pad
// would only repeat.
TEST_F(read_retry, a_substituted_read_failing_on_more_pads_fails_for_good)
{
    nand_request* r = failed_read(2);
    ASSERT_EQ(read_retry_decide(nd(), r), 0);
    ASSERT_EQ(r->issue.subst_pad[1], 2);
    fail_again(r, 0, 1024);  // good data ahead, but pad 0 failed beside the rebuilt pad
    r->issue.multi_pad = 1;
    EXPECT_EQ(read_retry_decide(nd(), r), 1);
    EXPECT_EQ(calls.resubmitted.size(), 1u);
    EXPECT_EQ(r->status, -1024);
    EXPECT_EQ(leb_get(nd(), 3)->bank_read_failures[1], 1u);
    EXPECT_EQ(layout().sticky, -1);
    EXPECT_EQ(entry()->state, retry_idle);
}

TEST_F(read_retry, probes_fail_for_good_without_a_report)
{
    nand_request* r = failed_read(2);
    r->flags |= NAND_REQ_PROBE;
    ASSERT_EQ(read_retry_decide(nd(), r), 0);
    fail_again(r, 2);
    EXPECT_EQ(read_retry_decide(nd(), r), 1);
    EXPECT_EQ(leb_get(nd(), 3)->bank_read_failures[1], 0u);
    EXPECT_FALSE(logged("Read request"));
}

TEST_F(read_retry, a_second_read_at_the_location_waits_and_takes_over)
{
    nand_request* first = failed_read(2);
    nand_request* second = failed_read(2);
    ASSERT_EQ(read_retry_decide(nd(), first), 0);
    EXPECT_EQ(read_retry_decide(nd(), second), 0);
    EXPECT_EQ(rr_queue().count, 1);
    EXPECT_EQ(second->issue.retry, entry());
    EXPECT_EQ(calls.resubmitted.size(), 1u);

    succeed(first);
    EXPECT_EQ(read_retry_decide(nd(), first), 1);
    // The waiting read owns the entry and went back to the hardware at once.
    EXPECT_EQ(rr_queue().count, 0);
    EXPECT_EQ(entry()->owner, second);
    EXPECT_EQ(entry()->retries, 1u);
    EXPECT_EQ(calls.resubmitted.back(), second);
    EXPECT_EQ(nand_stats_of(nd())->retry_requests.load(), 2u);
}

TEST_F(read_retry, a_waiting_read_whose_turn_ends_in_exhaustion_is_handed_to_completion)
{
    nand_request* first = failed_read(2);
    nand_request* second = failed_read(2);
    second->flags |= NAND_REQ_NO_PARITY;
    ASSERT_EQ(read_retry_decide(nd(), first), 0);
    ASSERT_EQ(read_retry_decide(nd(), second), 0);
    succeed(first);
    EXPECT_EQ(read_retry_decide(nd(), first), 1);
    EXPECT_EQ(calls.finished, std::vector<nand_request*>{second});
    EXPECT_EQ(entry()->state, retry_idle);
    // Back from the completion path with its error, it finishes for good.
    EXPECT_EQ(read_retry_decide(nd(), second), 1);
    EXPECT_EQ(nand_stats_of(nd())->retry_requests.load(), 2u);
    EXPECT_EQ(entry()->state, retry_idle);
}

// A failing channel takes every request off every queue and finishes it: a
// read that waited for the entry finishes with its error and leaves the
// entry to its owner.
TEST_F(read_retry, a_waiting_read_taken_off_the_queue_finishes_and_leaves_the_entry)
{
    nand_request* first = failed_read(2);
    nand_request* second = failed_read(2);
    ASSERT_EQ(read_retry_decide(nd(), first), 0);
    ASSERT_EQ(read_retry_decide(nd(), second), 0);
    std::vector<nand_request*> gathered;
    nand_queue_take_all(rr_queue(), &gathered);
    ASSERT_EQ(gathered, std::vector<nand_request*>{second});
    EXPECT_EQ(read_retry_decide(nd(), second), 1);
    EXPECT_EQ(second->status, -1024);
    EXPECT_EQ(second->issue.retry, nullptr);
    EXPECT_EQ(calls.resubmitted, std::vector<nand_request*>{first});
    EXPECT_EQ(entry()->owner, first);
    EXPECT_EQ(entry()->state, retry_parity);
    // The owner still finishes its retry and frees the entry.
    succeed(first);
    EXPECT_EQ(read_retry_decide(nd(), first), 1);
    EXPECT_EQ(entry()->state, retry_idle);
    EXPECT_EQ(layout().sticky, 2);
}

TEST_F(read_retry, a_remembered_substitution_that_fails_is_dropped_on_success)
{
    layout().sticky = 3;
    nand_request* r = failed_read(3);
    r->flags |= NAND_REQ_PARITY_IN_USE;
    r->issue.subst_pad[1] = 3;
    EXPECT_EQ(read_retry_decide(nd(), r), 0);
    EXPECT_EQ(entry()->state, retry_sticky_failed);
    EXPECT_FALSE(r->flags & NAND_REQ_PARITY_IN_USE);
    EXPECT_EQ(retry_map_of(nd())->counters.sticky_failed, 1u);
    succeed(r);
    EXPECT_EQ(read_retry_decide(nd(), r), 1);
    EXPECT_EQ(layout().sticky, -1);
}

TEST_F(read_retry, an_error_other_than_uncorrectable_releases_without_remembering)
{
    nand_request* r = failed_read(2);
    ASSERT_EQ(read_retry_decide(nd(), r), 0);
    r->status = -5;
    EXPECT_EQ(read_retry_decide(nd(), r), 1);
    EXPECT_EQ(layout().sticky, -1);
    EXPECT_EQ(entry()->state, retry_idle);
}

TEST_F(read_retry, a_resubmission_that_cannot_be_prepared_goes_to_completion)
{
    calls.resubmit_ok = false;
    nand_request* r = failed_read(2);
    EXPECT_EQ(read_retry_decide(nd(), r), 0);
    EXPECT_EQ(calls.finished, std::vector<nand_request*>{r});
    EXPECT_TRUE(nd()->channel_flags.load() & nq_flag_needs_completion);
    EXPECT_EQ(entry()->state, retry_idle);
    EXPECT_EQ(r->issue.retry, nullptr);
    // The completion path finishes it: it does not start over.
    EXPECT_EQ(read_retry_decide(nd(), r), 1);
    EXPECT_EQ(calls.resubmitted.size(), 1u);
    EXPECT_EQ(nand_stats_of(nd())->retry_requests.load(), 1u);
}

struct read_retry_no_parity : read_retry {
    void SetUp() override { SetUpWith(0); }
};

TEST_F(read_retry_no_parity, an_uncorrectable_read_fails_at_the_first_decision)
{
    nand_request* r = failed_read(2);
    EXPECT_EQ(read_retry_decide(nd(), r), 1);
    EXPECT_TRUE(calls.resubmitted.empty());
    EXPECT_EQ(nand_stats_of(nd())->retry_requests.load(), 1u);
    EXPECT_EQ(leb_get(nd(), 3)->bank_read_failures[1], 1u);
    EXPECT_EQ(entry()->state, retry_idle);
}

}  // namespace
}  // namespace qvo::driver::test
