// Trim of a disk's sectors as the disk stack asks for it: every piece is
// waited for, so a write that follows is never undone by a trim still in
// flight, and a failed piece fails the request.
#include <gtest/gtest.h>

#include <cstring>

#include "../block/bdev_card_fixture.h"
#include "driver/block/bdev_instance.h"
#include "driver/disk/disk_trim.h"
#include "platform/kernel/storage_requests.h"

namespace qvo::driver::test {
namespace {

namespace k = qvo::kernel;

struct disk_trim : bdev_card {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(bdev_card::SetUp());
        ASSERT_EQ(format(), 0);
        ASSERT_EQ(attach(), 0);
        registration.block_device = disk();
        registration.ready.store(1);
        view.reg = &registration;
        kqvo_disk_size(&view, disk()->sector_size, disk()->capacity, 0);
    }
    // A manage-data-set request with the given byte ranges.
    k::NTSTATUS manage(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                       std::uint32_t flags = 0) {
        k::device_manage_data_set_attributes header;
        header.action = k::DeviceDsmAction_Trim;
        header.flags = flags;
        header.data_set_ranges_offset = sizeof header;
        header.data_set_ranges_length = static_cast<std::uint32_t>(ranges.size() * 16);
        std::vector<std::uint8_t> input(sizeof header + ranges.size() * 16);
        std::memcpy(input.data(), &header, sizeof header);
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const k::device_data_set_range r{static_cast<std::int64_t>(ranges[i].first),
                                             ranges[i].second};
            std::memcpy(input.data() + sizeof header + 16 * i, &r, 16);
        }
        return kqvo_disk_manage_data_set(&view, input.data(), input.size());
    }
    kqvo_disk_reg registration;
    kqvo_disk view;
};

TEST_F(disk_trim, trimmed_ranges_read_as_zeros_as_soon_as_the_request_returns) {
    ASSERT_EQ(write(100, pattern(100, 64, 1)), 0);
    ASSERT_EQ(write(400, pattern(400, 8, 2)), 0);
    ASSERT_EQ(manage({{100 * 512, 16 * 512}, {140 * 512, 8 * 512}}), k::STATUS_SUCCESS);
    std::vector<std::uint8_t> expected = pattern(100, 64, 1);
    std::fill(expected.begin(), expected.begin() + 16 * 512, 0);
    std::fill(expected.begin() + 40 * 512, expected.begin() + 48 * 512, 0);
    EXPECT_EQ(read(100, 64), expected);
    // A write right after a trim of the same sectors stays.
    ASSERT_EQ(kqvo_disk_trim(disk(), 400, 8), 0);
    ASSERT_EQ(write(400, pattern(400, 8, 3)), 0);
    EXPECT_EQ(read(400, 8), pattern(400, 8, 3));
}

TEST_F(disk_trim, a_failed_piece_fails_the_trim) {
    inst()->read_only_mode = 2;  // writes and trims refused
    EXPECT_NE(kqvo_disk_trim(disk(), 0, kqvo_disk_trim_piece + 8), 0);
    EXPECT_EQ(manage({{0, 4096}}), k::STATUS_UNSUCCESSFUL);
    inst()->read_only_mode = 0;
    EXPECT_EQ(manage({{0, 4096}}), k::STATUS_SUCCESS);
}

TEST_F(disk_trim, other_actions_and_a_missing_block_device) {
    k::device_manage_data_set_attributes header;
    header.action = 2;
    EXPECT_EQ(kqvo_disk_manage_data_set(&view, &header, sizeof header), k::STATUS_SUCCESS);
    EXPECT_EQ(kqvo_disk_manage_data_set(&view, &header, 8), k::STATUS_INVALID_PARAMETER);
    registration.ready.store(0);
    EXPECT_EQ(manage({{0, 4096}}), k::STATUS_DEVICE_NOT_READY);
}

}  // namespace
}  // namespace qvo::driver::test
