// The card's command queue and the banks' management commands, driven the
// way the driver drives them: slots in host memory, the producer index
// written, replies read from ring 0.
#include <gtest/gtest.h>

#include <vector>

#include "platform/card/sim_card.h"

namespace qvo::card {
namespace {

constexpr std::uint64_t regs = sim_card::register_block;
constexpr std::uint32_t empty = 0xFFAA55FF;

struct engine_fixture : ::testing::Test {
    explicit engine_fixture(card_description d = {}) : card(std::move(d))
    {
        ring.assign(record_rings::slots, empty);
        queue.assign(2 * command_engine::slots, 0);
        auto ring_bus = reinterpret_cast<std::uintptr_t>(ring.data());
        card.write32(0, 0x4000 + 0x30, static_cast<std::uint32_t>(ring_bus));
        card.write32(0, 0x4000 + 0x34, static_cast<std::uint32_t>(static_cast<std::uint64_t>(ring_bus) >> 32));
        card.write32(0, 0x4000, 1);
        auto queue_bus = reinterpret_cast<std::uintptr_t>(queue.data());
        card.write32(0, regs + 0x1100, static_cast<std::uint32_t>(queue_bus));
        card.write32(0, regs + 0x1104, static_cast<std::uint32_t>(static_cast<std::uint64_t>(queue_bus) >> 32));
    }

    void slot(std::uint32_t value, std::uint32_t address)
    {
        queue[2 * producer] = value;
        queue[2 * producer + 1] = address;
        producer = (producer + 1) % command_engine::slots;
    }
    // A management command to `bank`, byte by byte, then the doorbell.
    void command(unsigned bank, const std::vector<std::uint32_t>& words, unsigned code = 10)
    {
        for (std::uint32_t w : words)
            for (int b = 0; b < 4; ++b)
                slot((w >> (8 * b)) & 0xFF, 0x8000 + 0x9C + 32 * bank);
        slot(bank << 28 | 0x10 | code, 0x8000 + 0x18C);
        card.write32(0, regs + 0x1108, producer);
    }
    // The data words of the next reply record; empty when there is none.
    std::vector<std::uint32_t> reply()
    {
        if (ring[read] == empty)
            return {};
        EXPECT_EQ(ring[read], 8u);
        std::uint32_t count = ring[read + 1];
        std::vector<std::uint32_t> data(ring.begin() + read + 2, ring.begin() + read + 1 + count);
        EXPECT_EQ(ring[read + 1 + count], 0x00C0FFEEu);
        read += count + 2;
        return data;
    }
    static std::uint8_t byte(const std::vector<std::uint32_t>& words, unsigned i)
    {
        return static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
    }

    sim_card card;
    std::vector<std::uint32_t> ring;
    std::vector<std::uint32_t> queue;
    std::uint32_t producer = 0;
    std::uint32_t read = 0;
};

TEST_F(engine_fixture, register_slots_are_applied_in_order_and_the_position_reported)
{
    slot(5, 0x8000 + 0x2600);
    slot(6, 0x8000 + 0x2600);
    slot(0xABCD, 0x8000 + 0x48);
    card.write32(0, regs + 0x1108, producer);
    EXPECT_EQ(card.register_for_test(0x2600), 6u);
    EXPECT_EQ(card.register_for_test(0x48), 0xABCDu);
    EXPECT_EQ(card.read32(0, 0x148), 3u << 13);
    EXPECT_TRUE(reply().empty());
}

TEST_F(engine_fixture, identity_rows_answer_per_pad)
{
    command(0, {21, 239});
    auto rows = reply();
    ASSERT_EQ(rows.size(), 64u);
    const auto& id = card.description().nand_id;
    for (unsigned r = 0; r < 8; ++r) {
        std::uint8_t expected = r < id.size() ? id[r] : 0;
        EXPECT_EQ(byte(rows, 32 * r + 0), expected) << r;
        EXPECT_EQ(byte(rows, 32 * r + card.description().pads_per_bank - 1), expected) << r;
        EXPECT_EQ(byte(rows, 32 * r + 31), 0xFF) << r;  // beyond the bank's pads
    }
}

struct four_bank_card : engine_fixture {
    four_bank_card() : engine_fixture(description()) {}
    static card_description description()
    {
        card_description d;
        d.banks = 4;
        return d;
    }
};

TEST_F(four_bank_card, a_bank_the_card_lacks_answers_all_ones)
{
    command(5, {21, 239});
    auto absent = reply();
    ASSERT_EQ(absent.size(), 64u);
    for (unsigned i = 0; i < 256; ++i)
        ASSERT_EQ(byte(absent, i), 0xFF) << i;
    command(5, {26, 239});
    EXPECT_EQ(byte(reply(), 0), 0xFF);
}

TEST_F(engine_fixture, status_and_features_round_trip_per_bank)
{
    command(1, {26, 239});
    auto status = reply();
    ASSERT_EQ(status.size(), 30u);
    EXPECT_EQ(byte(status, 0), 0xE0);

    command(2, {4, 0x91, 0x44332211, 239});
    EXPECT_TRUE(reply().empty());  // a reply without data
    command(2, {9, 0x91, 239});
    auto feature = reply();
    ASSERT_EQ(feature.size(), 32u);
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned p = 0; p < 32; ++p)
            ASSERT_EQ(byte(feature, 32 * r + p), 0x11 * (r + 1)) << r << "," << p;
    command(3, {9, 0x91, 239});  // another bank never had it set
    EXPECT_EQ(byte(reply(), 0), 0);
}

TEST_F(engine_fixture, malformed_or_unknown_commands_get_no_reply)
{
    const std::vector<std::vector<std::uint32_t>> cases = {
        {21},             // no end word
        {77, 239},        // unknown command
        {4, 0x91, 239},   // set feature without its value
    };
    for (const auto& words : cases) {
        command(0, words);
        EXPECT_EQ(ring[read], empty);
    }
    // A doorbell of another code drops the collected bytes.
    for (std::uint32_t w : {21u, 239u})
        for (int b = 0; b < 4; ++b)
            slot((w >> (8 * b)) & 0xFF, 0x8000 + 0x9C);
    slot(0x10 | 2, 0x8000 + 0x18C);
    card.write32(0, regs + 0x1108, producer);
    EXPECT_EQ(ring[read], empty);
    EXPECT_EQ(card.management_commands_for_test(), 0u);
}

TEST_F(engine_fixture, a_reset_forgets_the_queue)
{
    card.write32(0, regs + 0x1000, 0xFFFFFFFF);
    slot(7, 0x8000 + 0x2600);
    card.write32(0, regs + 0x1108, producer);
    EXPECT_NE(card.register_for_test(0x2600), 7u);
}

}  // namespace
}  // namespace qvo::card
