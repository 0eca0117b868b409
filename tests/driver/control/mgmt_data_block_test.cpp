// The data-block reader and the monitor record that names the card's
// information areas, against a configured simulated card.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/control/mgmt_ioctl.h"
#include "driver/ctrl/data_block.h"
#include "mgmt_fixture.h"
#include "platform/card/card_images.h"

namespace qvo::driver::test {
namespace {

using data_blocks = mgmt_card;

// The card's own manufacturing data record `index` on the node at `address`.
qvo::card::bytes factory_record(const qvo::card::bytes& address, unsigned index) {
    const auto images = qvo::card::mid_images(qvo::card::card_description{});
    const qvo::card::bytes& all = images.at(address);
    return qvo::card::bytes(all.begin() + index * 1024, all.begin() + (index + 1) * 1024);
}

TEST_F(data_blocks, the_monitor_record_names_the_adapter_and_controller_records_that_read_as_the_factory_wrote_them) {
    std::uint8_t monitor[128];
    std::memset(monitor, 0xEE, sizeof monitor);
    ASSERT_EQ(call(mgmt_get_monitor_counters, monitor), 0);

    const struct {
        std::size_t at;
        const qvo::card::bytes& node;
    } areas[] = {{16, qvo::card::adapter_address()}, {48, qvo::card::controller_address()}};
    for (const auto& a : areas) {
        std::uint8_t record[1056] = {};
        std::memcpy(record, monitor + a.at, 16);
        ASSERT_EQ(call(mgmt_read_data_block, record), 0) << a.at;
        EXPECT_EQ(u16_at(record, 24), 1024) << "the block's data length";
        for (unsigned i = 26; i < 32; ++i) EXPECT_EQ(record[i], 0) << i;
        const qvo::card::bytes expected = factory_record(a.node, 0);
        EXPECT_EQ(std::memcmp(record + 32, expected.data(), 1024), 0) << a.at;
        EXPECT_EQ(std::memcmp(record, monitor + a.at, 16), 0) << "the key goes back as sent";
    }
}

TEST_F(data_blocks, monitor_counters_sit_at_their_places_and_14_and_15_are_not_reported) {
    for (unsigned i = 0; i < 18; ++i) nd()->monitor_counters[i] = 0x1000 + i;
    std::uint8_t monitor[128];
    ASSERT_EQ(call(mgmt_get_monitor_counters, monitor), 0);
    const struct {
        std::size_t at;
        std::uint64_t counter;
    } places[] = {{0, 0}, {56, 7}, {64, 8}, {104, 13}, {112, 16}, {120, 17}};
    for (const auto& p : places)
        EXPECT_EQ(mgmt_get<std::uint64_t>(monitor, p.at), 0x1000 + p.counter) << p.at;
}

TEST_F(data_blocks, a_key_may_name_a_management_memory_or_a_record_further_along_a_node) {
    std::uint8_t record[1056] = {};
    mgmt_put<std::uint32_t>(record, 0, 0xA0);  // the erased memory at address 0xA0
    ASSERT_EQ(call(mgmt_read_data_block, record), 0);
    EXPECT_EQ(record[32], 0xFF);
    EXPECT_EQ(record[1055], 0xFF);

    std::uint8_t key[data_block_key_bytes];
    mid_locator board{};
    board.length = 2;
    board.hops[0] = board.hops[1] = 1;
    board.record = 2;  // the controller board's own board record
    data_block_key(board, key);
    std::memset(record, 0, sizeof record);
    std::memcpy(record, key, sizeof key);
    ASSERT_EQ(call(mgmt_read_data_block, record), 0);
    const qvo::card::bytes expected = factory_record(qvo::card::controller_address(), 2);
    EXPECT_EQ(std::memcmp(record + 32, expected.data(), 1024), 0);
}

TEST_F(data_blocks, keys_that_name_nothing_answer_a_fault_and_nonzero_reserved_words_are_refused) {
    const struct {
        std::uint32_t area, lookup;
        std::uint8_t hop;
    } absent[] = {
        {0, 0, 0},       // no memory answers at address 0
        {0x100, 0, 0},   // not an address byte
        {0, 9, 1},       // a path longer than any bus path
        {0, 1, 7},       // no processor on that path
        {300, 2, 1},     // a record number beyond any node's records
    };
    for (const auto& a : absent) {
        std::uint8_t record[1056];
        std::memset(record, 0x5C, sizeof record);
        mgmt_put(record, 0, a.area);
        std::memset(record + 4, a.hop, 8);
        mgmt_put(record, 12, a.lookup);
        mgmt_put<std::uint64_t>(record, 16, 0);
        EXPECT_EQ(call(mgmt_read_data_block, record), -14) << a.area << "/" << a.lookup;
        EXPECT_EQ(record[24], 0x5C) << "no block is written";
    }

    for (const std::size_t reserved : {16u, 20u}) {
        std::uint8_t record[1056] = {};
        mgmt_put<std::uint32_t>(record, 0, 0xA0);
        mgmt_put<std::uint32_t>(record, reserved, 1);
        EXPECT_EQ(call(mgmt_read_data_block, record), -22) << reserved;
        EXPECT_EQ(record[24], 0) << reserved;
    }
}

}  // namespace
}  // namespace qvo::driver::test
