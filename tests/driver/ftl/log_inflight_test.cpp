// The log's in-flight write table: sizing and overlap lookups, checked
// against a plain scan of the writes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "driver/ftl/log_inflight.h"

namespace qvo::driver::test {
namespace {

struct table {
    explicit table(std::uint64_t sectors) { EXPECT_EQ(log_inflight_init(&t, sectors), 0); }
    ~table() { log_inflight_fini(&t); }
    log_inflight t;
};

TEST(log_inflight, sizing_table) {
    struct row {
        std::uint64_t sectors;
        std::uint32_t buckets;
        std::uint64_t span;
    } rows[] = {
        {0x1FFC000, 4096, 8188},
        {0x4000000, 4096, 0x4000},
        {0x1000000, 2048, 8192},
        {8188 * 2, 2, 8188},
        {8188, 1, 8188},
        {100, 1, 100},  // smaller than one bucket: the count stops at one
        {0, 1, 1},
    };
    for (const row& r : rows) {
        table t(r.sectors);
        EXPECT_EQ(t.t.buckets, r.buckets) << r.sectors;
        EXPECT_EQ(t.t.span, r.span) << r.sectors;
    }
}

TEST(log_inflight, writes_above_2048_sectors_go_on_the_large_list_and_are_always_seen) {
    table t(0x4000000);
    log_inflight_entry small{1000, 2048}, big{0x2000000, 2049};
    log_inflight_add(&t.t, &small);
    log_inflight_add(&t.t, &big);
    EXPECT_GE(small.bucket, 0);
    EXPECT_EQ(big.bucket, -1);
    EXPECT_EQ(t.t.large_count, 1);
    std::uint64_t offset = 99;
    EXPECT_EQ(log_inflight_overlap(&t.t, 0x2000000 + 2048, 10, &offset), 1u);
    EXPECT_EQ(offset, 0u);
    log_inflight_remove(&t.t, &big);
    EXPECT_EQ(t.t.large_count, 0);
    EXPECT_EQ(log_inflight_overlap(&t.t, 0x2000000, 10, nullptr), 0u);
}

TEST(log_inflight, a_range_starting_inside_a_write_reports_offset_zero_and_the_rest) {
    table t(0x4000000);
    log_inflight_entry w{500, 100};
    log_inflight_add(&t.t, &w);
    std::uint64_t offset = 7;
    EXPECT_EQ(log_inflight_overlap(&t.t, 550, 200, &offset), 50u);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(log_inflight_overlap(&t.t, 400, 150, &offset), 50u);
    EXPECT_EQ(offset, 100u);
    log_inflight_remove(&t.t, &w);
}

// A long range sees a write several buckets past its start, and one that
// started in the bucket before: the lookup walks every bucket it covers.
TEST(log_inflight, long_ranges_see_writes_in_every_bucket_they_cover) {
    table t(0x4000000);  // span 0x4000
    log_inflight_entry far{5 * 0x4000 + 7, 8}, before{0x4000 - 100, 200};
    log_inflight_add(&t.t, &far);
    log_inflight_add(&t.t, &before);
    std::uint64_t offset = 0;
    EXPECT_EQ(log_inflight_overlap(&t.t, 0x4000 + 50, 8 * 0x4000, &offset), 50u);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(log_inflight_overlap(&t.t, 0x4000 + 100, 8 * 0x4000, &offset), 8u);
    EXPECT_EQ(offset, 5u * 0x4000 + 7 - (0x4000 + 100));
    log_inflight_remove(&t.t, &far);
    log_inflight_remove(&t.t, &before);
}

TEST(log_inflight, random_lookups_match_a_plain_scan) {
    table t(0x1000000);
    std::mt19937_64 rng(7);
    std::vector<log_inflight_entry> writes(300);
    for (auto& w : writes) {
        w.start = rng() % 0x1000000;
        w.count = 1 + rng() % (rng() % 8 == 0 ? 9000 : 2048);
        log_inflight_add(&t.t, &w);
    }
    for (int i = 0; i < 2000; ++i) {
        std::uint64_t start = rng() % 0x1000000, count = 1 + rng() % (i % 10 == 0 ? 100000 : 64);
        const log_inflight_entry* best = nullptr;
        for (const auto& w : writes) {
            if (w.start >= start + count || w.start + w.count <= start) continue;
            if (!best || w.start < best->start || (w.start == best->start && w.count > best->count))
                best = &w;
        }
        std::uint64_t offset = 0;
        std::uint64_t got = log_inflight_overlap(&t.t, start, count, &offset);
        if (!best) {
            EXPECT_EQ(got, 0u);
            continue;
        }
        std::uint64_t want_offset = best->start < start ? 0 : best->start - start;
        std::uint64_t want = best->start < start
                                 ? std::min(count, best->start + best->count - start)
                                 : std::min(start + count - best->start, best->count);
        ASSERT_EQ(got, want) << start << "+" << count;
        ASSERT_EQ(offset, want_offset);
    }
    for (auto& w : writes) log_inflight_remove(&t.t, &w);
}

}  // namespace
}  // namespace qvo::driver::test
