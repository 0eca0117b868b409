// Attach of a freshly formatted card and the write, read, trim and flush
// path through the device disk: what is written reads back, unwritten and
// trimmed ranges read as zeros, and the statistics follow.
#include <gtest/gtest.h>

#include <vector>

#include "bdev_card_fixture.h"
#include "driver/ftl/lrbtree.h"

namespace qvo::driver::test {
namespace {

struct bdev_io : bdev_card, ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(bdev_io, written_sectors_read_back_and_unwritten_ones_read_as_zeros) {
    const std::uint32_t size = GetParam();
    ASSERT_EQ(format(size, 1000000), 0);
    ASSERT_EQ(attach(), 0);
    EXPECT_TRUE(logged("Attach succeeded."));
    ASSERT_TRUE(disk());
    EXPECT_EQ(disk()->capacity, 1000000u);
    EXPECT_EQ(disk()->sector_size, size);

    const std::uint64_t last = disk()->capacity - 1;
    struct piece {
        std::uint64_t lba, count;
    } const pieces[] = {{0, 1}, {1, 7}, {100, 64}, {5000, 129}, {last, 1}, {last - 10, 3}};
    std::uint8_t seed = 1;
    for (const piece& p : pieces)
        ASSERT_EQ(write(p.lba, pattern(p.lba, p.count, seed++)), 0) << p.lba;
    seed = 1;
    for (const piece& p : pieces)
        EXPECT_EQ(read(p.lba, p.count), pattern(p.lba, p.count, seed++)) << p.lba;

    // A read across written and unwritten sectors: zeros in the gap, counted
    // as unmapped bytes.
    const std::uint64_t before = disk()->stats.unmapped_bytes_read;
    std::vector<std::uint8_t> across = read(8, 100);
    const std::vector<std::uint8_t> zeros(92 * size, 0);
    EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), across.begin()));
    EXPECT_EQ(std::vector<std::uint8_t>(across.end() - 8 * size, across.end()), pattern(100, 8, 3));
    EXPECT_EQ(disk()->stats.unmapped_bytes_read - before, 92u * size);
}

INSTANTIATE_TEST_SUITE_P(sector_sizes, bdev_io, ::testing::Values(512u, 4096u));

// A read that starts or ends inside a run written by one request finds each
// sector at its own place on the media.
TEST_P(bdev_io, any_slice_of_one_written_run_reads_back) {
    const std::uint32_t size = GetParam();
    ASSERT_EQ(format(size, 1000000), 0);
    ASSERT_EQ(attach(), 0);
    const std::vector<std::uint8_t> first = pattern(0, 8, 3);
    ASSERT_EQ(write(0, first), 0);
    EXPECT_EQ(read(1, 1), std::vector<std::uint8_t>(first.begin() + size, first.begin() + 2 * size));
    const std::vector<std::uint8_t> run = pattern(0, 40, 7);
    ASSERT_EQ(write(0, run), 0);
    struct slice {
        std::uint64_t lba, count;
    } const slices[] = {{1, 1}, {1, 7}, {3, 30}, {39, 1}, {8, 8}, {17, 23}};
    for (const slice& s : slices) {
        const std::vector<std::uint8_t> want(run.begin() + s.lba * size, run.begin() + (s.lba + s.count) * size);
        EXPECT_EQ(read(s.lba, s.count), want) << s.lba << "+" << s.count;
    }
}

TEST_F(bdev_card, an_overwrite_replaces_the_old_data_and_a_trim_leaves_zeros) {
    ASSERT_EQ(format(), 0);
    ASSERT_EQ(attach(), 0);
    ASSERT_EQ(write(40, pattern(40, 32, 1)), 0);
    ASSERT_EQ(write(48, pattern(48, 8, 2)), 0);
    std::vector<std::uint8_t> expected = pattern(40, 32, 1);
    const std::vector<std::uint8_t> over = pattern(48, 8, 2);
    std::copy(over.begin(), over.end(), expected.begin() + 8 * sector());
    EXPECT_EQ(read(40, 32), expected);
    const std::int64_t mapped = lrbtree_header_get(inst()->map, LRBH_MAPPED_SECTORS);

    ASSERT_EQ(trim(44, 8), 0);
    std::fill(expected.begin() + 4 * sector(), expected.begin() + 12 * sector(), 0);
    EXPECT_EQ(read(40, 32), expected);
    EXPECT_EQ(lrbtree_header_get(inst()->map, LRBH_MAPPED_SECTORS), mapped - 8);
    EXPECT_EQ(disk()->stats.trimmed_sectors >= 8, true);
}

TEST_F(bdev_card, a_trim_bounded_at_log_position_zero_removes_nothing) {
    ASSERT_EQ(format(), 0);
    ASSERT_EQ(attach(), 0);
    ASSERT_EQ(write(10, pattern(10, 4, 9)), 0);
    ASSERT_EQ(trim(10, 4, 0), 0);
    EXPECT_EQ(read(10, 4), pattern(10, 4, 9));
}

TEST_F(bdev_card, a_flush_completes_with_the_barriers_result) {
    ASSERT_EQ(format(), 0);
    ASSERT_EQ(attach(), 0);
    ASSERT_EQ(write(3, pattern(3, 2, 4)), 0);
    kqvo_bio* bio;
    ASSERT_EQ(bdev_ioctx_alloc(disk()->pool, disk(), &bio), 0);
    bio->command = KQVO_BIO_CMD_FLUSH;
    bio->flags = KQVO_BIO_SYNC | KQVO_BIO_WRITE_FLUSH;
    ASSERT_EQ(bdev_submit_bio(bio), 0);
    EXPECT_EQ(bdev_bio_wait(bio), 0);
    bdev_bio_release(bio);
    EXPECT_EQ(disk()->stats.writes_in_flight, 0u);
}

}  // namespace
}  // namespace qvo::driver::test
