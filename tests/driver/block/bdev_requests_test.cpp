// The block device's control requests on an attached card: attach and
// detach, the write mode, trim by age (only the exposed sectors, only for
// an administrator) and the unit requests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "bdev_card_fixture.h"
#include "driver/block/bdev_disk_request.h"
#include "driver/block/vsu.h"
#include "driver/control/bdev_requests.h"
#include "driver/control/control_caller.h"
#include "driver/disk/disk_register.h"
#include "driver/port/kqvo_user_span.h"

namespace qvo::driver::test {
namespace {

struct bdev_requests : bdev_card {
    void SetUp() override {
        bdev_card::SetUp();
        control.pd = pd();
    }
    int call(int (*handler)(card_control*, std::uint64_t), std::vector<std::uint8_t>& r) {
        const auto address = reinterpret_cast<std::uintptr_t>(r.data());
        control_user_span_set(address, r.size());
        const int rc = handler(&control, address);
        control_user_span_clear();
        return rc;
    }
    int word_request(int (*handler)(card_control*, std::uint64_t), std::uint32_t value) {
        std::vector<std::uint8_t> r(4);
        le_put<std::uint32_t>(r.data(), 0, value);
        return call(handler, r);
    }
    int trim_by_age(std::uint64_t first, std::uint64_t count, int caller) {
        std::vector<std::uint8_t> r(BDEV_TRIM_BY_AGE_BYTES, 0);
        le_put<std::uint64_t>(r.data(), 0, first);
        le_put<std::uint64_t>(r.data(), 8, count);
        r[24] = 1;
        control_caller_set(caller);
        const int rc = call(bdev_req_private, r);
        control_caller_set(0);
        return rc;
    }
    card_control control;
};

TEST_F(bdev_requests, attach_write_mode_and_detach) {
    ASSERT_EQ(format(512, 1000000), 0);
    EXPECT_EQ(word_request(bdev_req_detach, 0), -EINVAL);
    EXPECT_TRUE(logged("qvo-blk not attached"));
    std::vector<std::uint8_t> mode(40, 0);
    le_put<std::uint32_t>(mode.data(), 0, 2);
    EXPECT_EQ(call(bdev_req_write_mode, mode), -EINVAL);
    EXPECT_TRUE(logged("Cannot set reduced-write mode: device not attached."));

    ASSERT_EQ(word_request(bdev_req_attach, 0), 0);
    std::vector<std::uint8_t> detachable(4, 0xEE);
    ASSERT_EQ(call(bdev_req_detachable, detachable), 0);
    EXPECT_EQ(le_get<std::uint32_t>(detachable.data(), 0), 1u);

    ASSERT_EQ(call(bdev_req_write_mode, mode), 0);
    EXPECT_TRUE(logged("WARNING: Entering read-only mode."));
    EXPECT_EQ(write(5, pattern(5, 1, 1)), -EROFS);
    le_put<std::uint32_t>(mode.data(), 0, 7);
    EXPECT_EQ(call(bdev_req_write_mode, mode), -EINVAL);
    le_put<std::uint32_t>(mode.data(), 0, 0);
    ASSERT_EQ(call(bdev_req_write_mode, mode), 0);
    EXPECT_TRUE(logged("exiting read-only mode."));
    EXPECT_EQ(write(5, pattern(5, 1, 1)), 0);

    ASSERT_EQ(word_request(bdev_req_detach, 0), 0);
    EXPECT_EQ(inst(), nullptr);
}

TEST_F(bdev_requests, trim_by_age_stays_in_the_exposed_sectors_and_needs_an_administrator) {
    ASSERT_EQ(format(512, 1000000), 0);
    ASSERT_EQ(attach(), 0);
    const std::uint64_t end = disk()->capacity;
    ASSERT_EQ(write(end - 4, pattern(end - 4, 4, 3)), 0);
    // A hidden system sector past the exposed ones: a unit descriptor slot.
    ASSERT_EQ(write(VSU_SLOT_BASE + 9, pattern(0, 1, 4)), 0);

    EXPECT_EQ(trim_by_age(end - 4, 4, 0), -EPERM) << "no caller";
    if (getuid() != 0) GTEST_SKIP() << "needs an administrator's process to call from";
    EXPECT_EQ(trim_by_age(end, 1, getpid()), -EINVAL) << "starts past the exposed sectors";
    ASSERT_EQ(trim_by_age(end - 4, ~0ull >> 4, getpid()), 0);
    EXPECT_EQ(read(end - 4, 4), std::vector<std::uint8_t>(4 * sector(), 0));
    EXPECT_EQ(read(VSU_SLOT_BASE + 9, 1), pattern(0, 1, 4)) << "the hidden sector is kept";
}

TEST_F(bdev_requests, units_are_created_listed_and_deleted_by_number) {
    ASSERT_EQ(format(512, 1000000), 0);
    ASSERT_EQ(attach(), 0);
    std::vector<std::uint8_t> next(16, 0);
    le_put<std::uint32_t>(next.data(), 0, 1);
    ASSERT_EQ(call(vsu_req_next, next), 0);
    const std::uint32_t compat = le_get<std::uint32_t>(next.data(), 4);
    EXPECT_EQ(compat, vsu_number_base);
    EXPECT_EQ(le_get<std::uint64_t>(next.data(), 8), 1000000u);
    EXPECT_EQ(word_request(vsu_req_delete, compat), 0);

    // Unit disks are made through the operating system's disk interface.
    bdev_interface_register(1, &kqvo_disk_interface);
    std::vector<std::uint8_t> create(72, 0);
    std::memset(create.data(), 0x61, 16);
    le_put<std::uint64_t>(create.data(), 16, 1 << 17);
    std::memcpy(create.data() + 48, vsu_type_compat, 16);
    ASSERT_EQ(call(vsu_req_create, create), 0);
    const std::uint32_t number = le_get<std::uint32_t>(create.data(), 68);
    EXPECT_EQ(number, vsu_number_base);

    // The unit's disk answers its usage and its extended record; made but
    // never presented (units are not exposed here), it has no exposed name.
    std::vector<std::uint8_t> info(48, 0);
    le_put<std::uint32_t>(info.data(), 4, number);
    EXPECT_EQ(call(vsu_req_info, info), -EINVAL) << "version 0";
    le_put<std::uint32_t>(info.data(), 0, 2);
    EXPECT_EQ(call(vsu_req_info, info), -EINVAL) << "version 2";
    le_put<std::uint32_t>(info.data(), 0, 1);
    le_put<std::uint64_t>(info.data(), 16, 0x5151);
    ASSERT_EQ(call(vsu_req_info, info), 0);
    EXPECT_EQ(le_get<std::uint32_t>(info.data(), 4), number) << "left as given";
    EXPECT_EQ(le_get<std::uint64_t>(info.data(), 8), 0u) << "nothing mapped yet";
    EXPECT_EQ(le_get<std::uint64_t>(info.data(), 16), 0x5151u) << "left as given";
    EXPECT_EQ(le_get<std::uint64_t>(info.data(), 24), 1u << 17);

    std::vector<std::uint8_t> record(152, 0xEE);
    le_put<std::uint32_t>(record.data(), 0, number);
    ASSERT_EQ(call(vsu_req_request, record), 0);
    EXPECT_EQ(le_get<std::uint32_t>(record.data(), 0), number) << "left as given";
    EXPECT_EQ(std::memcmp(record.data() + 8, vsu_type_compat, 16), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + 24, record.begin() + 40),
              std::vector<std::uint8_t>(16, 0x61));
    EXPECT_EQ(le_get<std::uint64_t>(record.data(), 40), 1u << 17);
    EXPECT_EQ(le_get<std::uint32_t>(record.data(), 48), 512u);
    EXPECT_NE(record[56], 0) << "the unit's name";
    EXPECT_EQ(record[56 + 32], 0);
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + 89, record.begin() + 122),
              std::vector<std::uint8_t>(33, 0))
        << "no exposed disk name";
    EXPECT_EQ(le_get<std::uint32_t>(record.data(), 124), 1u) << "the operating system's interface";
    EXPECT_EQ(le_get<std::uint64_t>(record.data(), 144), 0u) << "placed at the start";
    EXPECT_EQ(word_request(vsu_req_trim, number), 0);
    EXPECT_EQ(word_request(vsu_req_delete, number), 0);
    EXPECT_EQ(word_request(vsu_req_delete, number), -ENOENT);
    le_put<std::uint32_t>(next.data(), 0, 1);
    EXPECT_EQ(call(vsu_req_next, next), -ENOENT);
}

}  // namespace
}  // namespace qvo::driver::test
