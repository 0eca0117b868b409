// A simulated card brought up by the driver with the pipeline's set-up
// steps in the hook table: the channel's geometry reaches the erase-block
// tables, the request pool is made and the geometry request answers it.
#include <gtest/gtest.h>

#include "../ctrl/ctrl_fixture.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_request_pool.h"
#include "driver/card/pipeline_load.h"
#include "driver/control/control_ioctl.h"
#include "driver/control/mgmt_ioctl.h"
#include "../control/record_bytes.h"

namespace qvo::driver::test {
namespace {

struct pipeline_card : card_under_test {
    pipeline_card() { EXPECT_EQ(pipeline_global_init(), 0); }
    ~pipeline_card() override
    {
        if (ctrl)
            ctrl_release(ctrl);
        ctrl = nullptr;
        pipeline_global_fini();
    }
};

TEST_F(pipeline_card, the_channel_geometry_reaches_the_tables_and_the_geometry_request)
{
    ASSERT_EQ(configure(), 0);
    nand_bdev* b = nand_bdev_of(nd());
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->geometry_built) << "minimal flags 0x" << std::hex << pd()->minimal_mode_flags;
    EXPECT_EQ(b->geo.num_erase_blocks, nd()->config.blocks_in_range);
    EXPECT_EQ(b->geo.banks, nd()->banks);
    EXPECT_EQ(b->leb_count, b->geo.num_erase_blocks);
    // Every block with all pads good holds the channel's nominal page data.
    EXPECT_EQ(leb_usable_size(nd(), 0), nd()->banks * nd()->page_data_bytes);
    EXPECT_EQ(b->geo.page_size, nd()->page_data_bytes);
    EXPECT_GT(nand_request_pool_counts(nd()).req_count, 0u);
    EXPECT_EQ(pd()->minimal_mode_flags, 0u);  // the card is not held in minimal mode

    card_control control;
    control.pd = pd();
    std::uint8_t record[320] = {};
    auto address = reinterpret_cast<std::uintptr_t>(record);
    control_user_span_set(address, sizeof record);
    ASSERT_EQ(control_ioctl(&control, veltra_ioc(ioc_read_write, 320, 1), address), 0);
    control_user_span_clear();
    EXPECT_EQ(mgmt_get<std::uint16_t>(record, 32), b->geo.num_erase_blocks);
    EXPECT_EQ(mgmt_get<std::uint32_t>(record, 48), nd()->banks);
    EXPECT_EQ(mgmt_get<std::uint32_t>(record, 132), nd()->page_data_bytes);
    EXPECT_EQ(mgmt_get<std::uint32_t>(record, 124), 16384u);
    EXPECT_EQ(mgmt_get<std::uint32_t>(record, 128), 1216u);
    EXPECT_EQ(mgmt_get<std::uint64_t>(record, 80),
              static_cast<std::uint64_t>(nd()->page_data_bytes) * nd()->pages_per_block * nd()->banks);

    // Set up and not attached: attach state 1, not minimal.
    std::uint8_t state[40] = {};
    address = reinterpret_cast<std::uintptr_t>(state);
    control_user_span_set(address, sizeof state);
    ASSERT_EQ(control_ioctl(&control, veltra_ioc(ioc_read_write, 40, 21), address), 0);
    control_user_span_clear();
    EXPECT_EQ(mgmt_get<std::uint32_t>(state, 4), 1u);
    EXPECT_EQ(state[36], 0);

    // The device information request counts the blocks of the tables.
    std::uint8_t info[80] = {};
    address = reinterpret_cast<std::uintptr_t>(info);
    control_user_span_set(address, sizeof info);
    ASSERT_EQ(control_ioctl(&control, veltra_ioc(ioc_read_write, 80, 28), address), 0);
    control_user_span_clear();
    EXPECT_EQ(mgmt_get<std::uint32_t>(info, 40), b->leb_count);
}

}  // namespace
}  // namespace qvo::driver::test
