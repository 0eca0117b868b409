// Write completions of a busy device go to the per-processor workers: the
// device's average of requests finished per completion pass is read at most
// once a second, and a chain completed by a worker ends as any other.
#include <gtest/gtest.h>

#include <vector>

#include "bdev_card_fixture.h"
#include "driver/block/bdev_handoff.h"
#include "driver/port/kqvo_thread.h"

namespace qvo::driver::test {
namespace {

struct average_source {
    unsigned value = 0;
    unsigned reads = 0;
    static unsigned read(void* context) {
        auto* s = static_cast<average_source*>(context);
        ++s->reads;
        return s->value;
    }
};

TEST(bdev_busy, the_average_is_read_at_most_once_a_second_and_four_makes_busy) {
    struct step {
        std::uint64_t now_us;
        unsigned average;
        bool busy;
        unsigned reads;  // readings of the average so far
    } const steps[] = {
        {5, 3, false, 1},       // the first check reads it
        {500000, 9, false, 1},  // within the second: the last reading holds
        {1000005, 4, true, 2},  // a second later: read again
        {1999999, 0, true, 2}, {2000005, 3, false, 3}, {9000000, 40, true, 4},
    };
    bdev_busy_sample sample;
    average_source source;
    for (const step& s : steps) {
        source.value = s.average;
        EXPECT_EQ(bdev_busy_check(&sample, s.now_us, average_source::read, &source), s.busy)
            << s.now_us;
        EXPECT_EQ(source.reads, s.reads) << s.now_us;
    }
}

TEST_F(bdev_card, writes_of_a_busy_device_complete_through_the_workers_and_read_back) {
    ASSERT_EQ(format(), 0);
    ASSERT_EQ(attach(), 0);
    // Busy for the next second, whatever the average.
    inst()->busy_sample.busy = true;
    inst()->busy_sample.read_us = kqvo_get_usecs();
    const std::vector<std::uint8_t> data = pattern(0, 64, 9);
    for (std::uint64_t lba = 0; lba < 64; lba += 8) {
        const auto from = data.begin() + static_cast<std::ptrdiff_t>(lba * sector());
        ASSERT_EQ(write(lba, std::vector<std::uint8_t>(from, from + 8 * sector())), 0) << lba;
    }
    EXPECT_EQ(read(0, 64), data);
    EXPECT_EQ(disk()->stats.writes_in_flight, 0u);
}

}  // namespace
}  // namespace qvo::driver::test
