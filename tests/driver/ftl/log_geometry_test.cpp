// Log geometry and capacity figures from a card's geometry record, and the
// log record's state helpers.
#include <gtest/gtest.h>

#include "driver/ftl/log_geometry.h"
#include "driver/ftl/qvo_log.h"

namespace qvo::driver::test {
namespace {

nand_geometry device(std::uint32_t chunk, std::uint32_t chunks_per_vstripe,
                     std::uint64_t block_bytes) {
    nand_geometry g{};
    g.num_erase_blocks = 100;
    g.ecc_chunk_size = chunk;
    g.ecc_chunk_size_raw = chunk + 128;
    g.vstripe_size = (chunk + 128) * chunks_per_vstripe;
    g.default_geometry = {chunk, 0, 512, 520};
    g.wire.sector_overhead = 8;
    g.wire.block_data_bytes = block_bytes;
    return g;
}

TEST(log_geometry, header_tail_and_packet_sizes) {
    struct row {
        std::uint32_t chunk, k, payload;
        log_geometry want;
    } rows[] = {
        {4096, 2, 512, {16384, 10400, 512, 520}},
        {4096, 1, 4096, {8192, 12312, 4096, 4104}},
        {2048, 1, 0, {8192, 10400, 512, 520}},  // F = 6144 rounded to 2 x 2048
        {512, 4, 1024, {8192, 10320, 1024, 1032}},
    };
    for (const row& r : rows) {
        log_geometry g;
        log_geometry_init(&g, device(r.chunk, r.k, 1 << 22), r.payload);
        EXPECT_EQ(g.header_size, r.want.header_size) << r.chunk << "/" << r.k;
        EXPECT_EQ(g.tail_reserve, r.want.tail_reserve);
        EXPECT_EQ(g.payload_size, r.want.payload_size);
        EXPECT_EQ(g.packet_size, r.want.packet_size);
    }
}

TEST(log_geometry, packets_per_block_and_capacity) {
    nand_geometry d = device(4096, 2, 16384 + 10400 + 520 * 1000 + 519);
    log_geometry g;
    log_geometry_init(&g, d, 512);
    EXPECT_EQ(log_packets_per_eb(d, g), 1000u);
    d.wire.reserve = 500;           // R 5 %
    d.wire.reduced_write = 200;     // S 2 %
    d.wire.reserve_warning = 5000;  // T 50 %
    d.wire.read_only = 100;         // U 1 %
    log_capacity c = log_capacity_estimate(d, 512, 10000, 0);
    EXPECT_EQ(c.raw, 100u * 997);
    EXPECT_EQ(c.usable, 9500u * 100 * 997 / 10000 - 2 * 997);
    EXPECT_EQ(c.usable_965, 100u * 997 * 9150 / 10000 - 2 * 997);
    EXPECT_EQ(c.requested_margin_s, 10200u);
    EXPECT_EQ(c.requested_margin_u, 10100u);
    EXPECT_EQ(c.blended, (5000 * c.usable + 5000 * 10200) / 10000);
    EXPECT_EQ(log_capacity_estimate(d, 512, 10000, 1).requested,
              10000u + 157);  // ceil(80000 / 512)
}

TEST(log_blocks, close_and_force_close) {
    qvo_log log;
    log_eb ebs[2];
    log.ebs = ebs;
    log.blocks = 2;
    kqvo_state_init(&ebs[0].func, QVO_LEB_FUNC_ERASED);
    kqvo_state_init(&ebs[1].func, QVO_LEB_FUNC_WRITING);
    leb_close(&log, 0xFFFF);
    leb_close(&log, 0);
    leb_close(&log, 1);
    EXPECT_EQ(leb_func_get(&ebs[0]), QVO_LEB_FUNC_ERASED);
    EXPECT_EQ(leb_func_get(&ebs[1]), QVO_LEB_FUNC_CLOSED);
    EXPECT_EQ(leb_force_closed(&ebs[1]), QVO_LEB_FUNC_CLOSED);
    EXPECT_EQ(leb_force_closed(&ebs[0]), QVO_LEB_FUNC_ERASED);
    EXPECT_EQ(leb_func_get(&ebs[0]), QVO_LEB_FUNC_CLOSED);
}

TEST(log_blocks, order_index_ranks_the_chain_and_leaves_an_empty_log_unranked) {
    qvo_log log;
    log_eb ebs[4];
    log.ebs = ebs;
    log.blocks = 4;
    ASSERT_EQ(log_order_index_build(&log), 0);
    for (unsigned i = 0; i <= 4; ++i) EXPECT_EQ(log.order_rank[i], 0xFFFF);
    log.head = 2;
    ebs[2].next = 0;
    ebs[0].next = 3;
    log.used_blocks = 3;
    ASSERT_EQ(log_order_index_build(&log), 0);
    EXPECT_EQ(log.order_rank[2], 0);
    EXPECT_EQ(log.order_rank[0], 1);
    EXPECT_EQ(log.order_rank[3], 2);
    EXPECT_EQ(log.order_rank[1], 0xFFFF);
    EXPECT_EQ(log.order_block[2], 3);
    delete[] log.order_rank;
    delete[] log.order_block;
}

TEST(log_state, changes_only_from_the_allowed_states) {
    qvo_log log;
    kqvo_state_init(&log.state, QVO_LOG_SETUP);
    EXPECT_FALSE(log_state_change(&log, log_state_bit(QVO_LOG_READING_EBS), QVO_LOG_LINKING_EBS));
    EXPECT_TRUE(log_state_change(&log, log_state_bit(QVO_LOG_SETUP), QVO_LOG_READING_EBS));
    EXPECT_EQ(log_state_get(&log), QVO_LOG_READING_EBS);
    EXPECT_STREQ(qvo_log_state_name(log_state_get(&log)), "QVO_LOG_READING_EBS");
    EXPECT_STREQ(log_name(&log), "qvo?");
}

}  // namespace
}  // namespace qvo::driver::test
