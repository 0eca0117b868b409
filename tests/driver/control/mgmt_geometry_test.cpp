#include <gtest/gtest.h>

#include <cstring>

#include "../bdev/bdev_fixture.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/control/mgmt_ioctl.h"
#include "mgmt_fixture.h"

namespace qvo::driver::test {
namespace {

using geometry_request = mgmt_card;

TEST_F(geometry_request, a_card_without_a_geometry_record_answers_no_device)
{
    std::uint8_t record[320];
    std::memset(record, 0x5A, sizeof record);
    mgmt_put<std::int32_t>(record, 0, 0);
    EXPECT_EQ(call(mgmt_get_geometry, record), -6);
    EXPECT_EQ(record[32], 0x5A);  // nothing presented as geometry
    // The request is admitted in minimal mode and reaches the handler.
    auto address = reinterpret_cast<std::uintptr_t>(record);
    control_user_span_set(address, sizeof record);
    EXPECT_EQ(control_ioctl(&control, veltra_ioc(ioc_read_write, 320, 1), address), -6);
    control_user_span_clear();
}

TEST_F(geometry_request, answers_the_geometry_record_and_the_controller_options)
{
    nand_bdev* b = nand_bdev_of(nd(), true);
    ASSERT_EQ(nand_geometry_build(&b->geo, small_geometry()), 0);
    b->geometry_built = true;
    reinterpret_cast<std::uint8_t*>(&b->geo.wire)[168] = 0x44;  // the word echoed at +12

    std::uint8_t record[320] = {};
    mgmt_put<std::uint32_t>(record, 8, 77);
    ASSERT_EQ(call(mgmt_get_geometry, record), 0);
    EXPECT_EQ(u32_at(record, 4), nd()->controller_type);
    EXPECT_EQ(u32_at(record, 8), 77u);  // no sub-kind known: left as sent
    EXPECT_EQ(u32_at(record, 12), 0x44u);
    const std::uint32_t config = ctrl_reg_read(nd()->regs, 0x1238);
    EXPECT_EQ(record[24], (config >> 4) & 1);
    EXPECT_EQ(record[25], (config >> 3) & 1);
    EXPECT_EQ(record[26], (config >> 7) & 1);
    EXPECT_EQ(u16_at(record, 32), 6);
    EXPECT_EQ(u32_at(record, 36), 1u);
    EXPECT_EQ(u32_at(record, 48), 2u);
    EXPECT_EQ(u32_at(record, 52), 4u);
    EXPECT_EQ(u32_at(record, 60), 4u);
    EXPECT_EQ(mgmt_get<std::uint64_t>(record, 80), 8u * 16384u);
    EXPECT_EQ(mgmt_get<std::uint64_t>(record, 96), 8u * 17600u);
    EXPECT_EQ(u32_at(record, 112), 8u);
    EXPECT_EQ(u32_at(record, 132), 16384u);
    EXPECT_EQ(u32_at(record, 168), 1024u);
    EXPECT_EQ(u32_at(record, 172), 1100u);
    EXPECT_EQ(u32_at(record, 216), 512u);
    EXPECT_EQ(u32_at(record, 240), 1000u);
    EXPECT_EQ(u32_at(record, 248), 200u);
    EXPECT_EQ(record[269], 8);
}

TEST_F(geometry_request, a_positive_first_word_is_refused)
{
    nand_bdev* b = nand_bdev_of(nd(), true);
    ASSERT_EQ(nand_geometry_build(&b->geo, small_geometry()), 0);
    b->geometry_built = true;
    std::uint8_t record[320] = {};
    mgmt_put<std::int32_t>(record, 0, 1);
    EXPECT_EQ(call(mgmt_get_geometry, record), -22);
    mgmt_put<std::int32_t>(record, 0, -3);
    EXPECT_EQ(call(mgmt_get_geometry, record), 0);
}

}  // namespace
}  // namespace qvo::driver::test
