// Saving the forward map into metadata blocks, writing every block as a
// metadata-log packet through a fake log, and loading it back into a fresh
// block table and map: every mapping returns, and the map keeps working.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "driver/ftl/lrbtree_build.h"
#include "driver/ftl/lrbtree_fixture.h"
#include "driver/ftl/lrbtree_persist.h"
#include "driver/ftl/mblk_media.h"

namespace qvo::driver::test {
namespace {

// The metadata log as this code sees it: packets kept by logical address,
// eight to an erase block.
struct fake_metadata_log {
    struct packet {
        std::uint8_t kind;
        std::vector<std::uint8_t> data;
    };
    std::map<std::uint64_t, packet> packets;
    int fail_after = -1;
    std::uint32_t appended = 0;

    static int append(void* context, std::uint8_t kind, std::uint64_t lba, const std::uint8_t* data,
                      std::uint32_t bytes, void (*done)(void*, std::int64_t), void* done_context) {
        auto* self = static_cast<fake_metadata_log*>(context);
        if (self->fail_after >= 0 && self->appended >= static_cast<std::uint32_t>(self->fail_after))
            return -5;
        self->packets[lba] = {kind, std::vector<std::uint8_t>(data, data + bytes)};
        done(done_context, self->appended++ / 8);
        return 0;
    }
    mblk_packet_sink sink() { return {append, this}; }
};

class lrbtree_persist_test : public lrbtree_device {
protected:
    // Checkpoint: save the trees, write every block.
    void checkpoint() {
        ASSERT_EQ(lrbtree_save(map), 0);
        const mblk_packet_sink sink = log.sink();
        mblk_write_state state;
        state.sink = &sink;
        ASSERT_EQ(mblk_for_each(table, mblk_write_cb, &state), 0);
        EXPECT_EQ(state.written.load(), table->count);
        EXPECT_EQ(state.completed.load(), table->count);
        EXPECT_EQ(state.blocks_used.load(), (table->count + 7) / 8);
    }
    // Restart: a new table filled from the packets, a new map loaded from it.
    int restart(std::uint64_t capacity) {
        lrbtree_destroy(&map);
        mblk_table_destroy(&table);
        EXPECT_EQ(mblk_table_init(&table, owner, 512, false), 0);
        for (const auto& [lba, p] : log.packets) {
            EXPECT_EQ(p.kind, LOG_OP_METADATA_BLOCK);
            EXPECT_EQ(mblk_load_packet(table, lba, p.data.data(),
                                       static_cast<std::uint32_t>(p.data.size())),
                      0);
        }
        EXPECT_EQ(linear_map_create(&map, table, capacity), 0);
        lrbtree_set_invalidate(map, record_invalidation, this);
        return lrbtree_load(map);
    }
    fake_metadata_log log;
};

TEST_F(lrbtree_persist_test, block_ids_and_packet_addresses_convert_both_ways) {
    EXPECT_EQ(mblk_packet_lba(LRB_HEADER_ID, 0), 0xFFFFFFFFFB7180u);
    EXPECT_EQ(mblk_id_from_lba(0xFFFFFFFFFB7180), LRB_HEADER_ID);
    EXPECT_EQ(mblk_id_from_lba(mblk_packet_lba(0xEFFFFF00000005, 0)), 0xEFFFFF00000005u);
    EXPECT_EQ(mblk_id_from_lba(mblk_packet_lba(0xFFFFFFFEF70003, 0)), 0xFFFFFFFEF70003u);
    std::uint8_t page[MBLK_SIZE] = {};
    EXPECT_EQ(mblk_load_packet(table, 0xFFFFFFFFFB7181, page, MBLK_SIZE), -22)
        << "not a block's address";
    EXPECT_EQ(mblk_load_packet(table, 0xFFFFFFFFFB7180, page, 512), -22) << "short payload";
}

TEST_F(lrbtree_persist_test, save_and_load_round_trip_keeps_every_mapping) {
    const std::uint64_t capacity = 1 << 20;
    make_map(capacity);
    std::map<std::uint64_t, std::uint64_t> model;
    std::mt19937_64 rng(5);
    std::uint64_t pos = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t lba = rng() % capacity;
        const std::uint64_t n = std::min<std::uint64_t>(1 + rng() % 20, capacity - lba);
        if (rng() % 6 == 0) {
            ASSERT_EQ(trim(lba, n), 0);
            for (auto it = model.lower_bound(lba); it != model.end() && it->first < lba + n;)
                it = model.erase(it);
        } else {
            pos += rng() % 3;
            ASSERT_EQ(write(lba, n, pos), 0);
            for (std::uint64_t s = 0; s < n; ++s) model[lba + s] = linear_log::at(pos + s);
            pos += n;
        }
    }
    // Hidden records: unit descriptor slots with the occupied marker.
    for (std::uint64_t s = 0; s < 5; ++s) {
        lrbtree_range r{0xFFFFFFFAF5C000 + s * 7, 1, 1, 0, 0};
        ASSERT_EQ(lrbtree_update_ranges(map, &r, 1), 0);
    }
    ASSERT_EQ(lrbtree_compact_all(map), 0);
    const std::int64_t mapped = lrbtree_header_get(map, LRBH_MAPPED_SECTORS);
    checkpoint();
    EXPECT_EQ(log.packets.at(0xFFFFFFFFFB7180).data[0], LRB_KIND_HEADER);

    ASSERT_EQ(restart(capacity), 0);
    EXPECT_EQ(sectors(0, capacity), model);
    const std::map<std::uint64_t, std::uint64_t> hidden =
        sectors(0xFFFFFFFAF5C000, 0xFFFFFFFAF5C000 + 40);
    EXPECT_EQ(hidden.size(), 5u);
    EXPECT_EQ(hidden.at(0xFFFFFFFAF5C000 + 14), 1u);
    EXPECT_EQ(lrbtree_header_get(map, LRBH_MAPPED_SECTORS), mapped);
    check_map();
    // The loaded map takes updates and trims like a fresh one.
    ASSERT_EQ(write(100, 64, 900000), 0);
    ASSERT_EQ(trim(0, 50), 0);
    for (std::uint64_t s = 0; s < 64; ++s) model[100 + s] = linear_log::at(900000 + s);
    for (auto it = model.begin(); it != model.end() && it->first < 50;) it = model.erase(it);
    EXPECT_EQ(sectors(0, capacity), model);
    check_map();
}

TEST_F(lrbtree_persist_test, saved_index_entries_hold_block_ids) {
    make_map(1 << 20);
    ASSERT_EQ(write(0, 8, 0), 0);
    lrbtree_shard t;
    lrbtree_shard_get(map, 0, &t);
    mblk* leaf = lrb_child(&t, t.root, 0);
    ASSERT_EQ(lrbtree_save(map), 0);
    EXPECT_EQ(lrb_get_index(&t, t.root, 0).child, leaf->id << 1 | 1);
    EXPECT_EQ(lrbtree_header_get(map, LRBH_KEY_WIDTH), 24);
}

TEST_F(lrbtree_persist_test, a_missing_node_block_fails_the_load) {
    make_map(1 << 20);
    for (std::uint64_t i = 0; i < 2000; ++i)
        ASSERT_EQ(write(i * 2, 1, i * 3), 0);  // several leaves
    checkpoint();
    // Lose one leaf's packet.
    bool dropped = false;
    for (auto it = log.packets.begin(); it != log.packets.end(); ++it) {
        const std::vector<std::uint8_t>& d = it->second.data;
        if (d[0] == LRB_KIND_NODE && (d[2] & 0x0F) == 0 &&
            mblk_id_from_lba(it->first) != LRB_HEADER_ID) {
            log.packets.erase(it);
            dropped = true;
            break;
        }
    }
    ASSERT_TRUE(dropped);
    EXPECT_EQ(restart(1 << 20), -2);
    EXPECT_TRUE(logged("Unable to attach: Could not find metadata block"));
}

TEST_F(lrbtree_persist_test, a_table_without_header_cannot_load) {
    make_map(1 << 20);
    ASSERT_EQ(write(0, 8, 0), 0);
    checkpoint();
    log.packets.erase(0xFFFFFFFFFB7180);
    EXPECT_EQ(restart(1 << 20), -2);
}

TEST_F(lrbtree_persist_test, a_failed_append_stops_the_block_writes) {
    make_map(1 << 20);
    ASSERT_EQ(write(0, 8, 0), 0);
    ASSERT_EQ(lrbtree_save(map), 0);
    log.fail_after = 1;
    const mblk_packet_sink sink = log.sink();
    mblk_write_state state;
    state.sink = &sink;
    EXPECT_EQ(mblk_for_each(table, mblk_write_cb, &state), -5);
    EXPECT_EQ(state.written.load(), 1u);
}

}  // namespace
}  // namespace qvo::driver::test
