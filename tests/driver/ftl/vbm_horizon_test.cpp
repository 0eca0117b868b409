// The trim horizon over a chain of blocks: where the point lands for odd and
// even block counts, the tail's own stamp, and which trim notes are needed.
#include <gtest/gtest.h>

#include <memory>

#include "driver/ftl/log_packet.h"
#include "driver/ftl/qvo_log.h"
#include "driver/ftl/vbm_horizon.h"

namespace qvo::driver::test {
namespace {

struct horizon_chain : ::testing::Test {
    // Blocks 0..n-1 chained in order with sequences 64, 128, ...
    void chain(std::uint32_t n) {
        ebs.reset(new log_eb[n]);
        log.ebs = ebs.get();
        log.blocks = n;
        log.packets_per_eb = 1001;
        for (std::uint32_t b = 0; b < n; ++b) {
            ebs[b].sequence = 64 * (b + 1);
            ebs[b].prev = b ? static_cast<std::uint16_t>(b - 1) : 0xFFFF;
            ebs[b].next = b + 1 < n ? static_cast<std::uint16_t>(b + 1) : 0xFFFF;
        }
        log.head = 0;
        log.tail = static_cast<std::uint16_t>(n - 1);
        vbm_meta_init(&log, &horizon);
    }
    qvo_log log;
    std::unique_ptr<log_eb[]> ebs;
    vbm_horizon horizon;
};

TEST_F(horizon_chain, seven_blocks_put_it_at_the_middle_packet_of_the_fourth) {
    chain(7);
    vbm_horizon_update(&log, &horizon, 7);
    EXPECT_EQ(horizon.block, 3);
    EXPECT_EQ(horizon.point, log_address(ebs[3].sequence, 501));
}

TEST_F(horizon_chain, eight_blocks_put_it_at_the_start_of_the_fifth) {
    chain(8);
    vbm_horizon_update(&log, &horizon, 8);
    EXPECT_EQ(horizon.block, 4);
    EXPECT_EQ(horizon.point, log_address(ebs[4].sequence, 0));
}

TEST_F(horizon_chain, at_the_tail_the_point_is_no_newer_than_its_stamp) {
    chain(1);
    ebs[0].bitmap_position = log_address(ebs[0].sequence, 0) - 5;
    vbm_horizon_update(&log, &horizon, 1);
    EXPECT_EQ(horizon.point, ebs[0].bitmap_position);
}

TEST_F(horizon_chain, a_note_older_than_every_stamp_is_not_needed) {
    chain(3);
    EXPECT_FALSE(vbm_note_needed(&log, log_address(64, 0)));
    EXPECT_TRUE(vbm_note_needed(&log, log_address(64, 1)));
    ebs[0].bitmap_position = log_address(192, 0);
    EXPECT_FALSE(vbm_note_needed(&log, log_address(128, 0)));
}

}  // namespace
}  // namespace qvo::driver::test
