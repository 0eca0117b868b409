// The card's command queue and the banks' management commands, driven the
// way the driver drives them: slots in host memory, the producer index
// written, replies read from ring 0.
#include <gtest/gtest.h>

#include <vector>

#include "support/dma_mapping.h"
#include "platform/card/sim_card.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::card {
namespace {

constexpr std::uint64_t regs = sim_card::register_block;
constexpr std::uint32_t empty = 0xFFAA55FF;

struct engine_fixture : ::testing::Test {
    explicit engine_fixture(card_description d = {}) : card(std::move(d))
    {
        ring.assign(record_rings::slots, empty);
        queue.assign(2 * command_engine::slots, 0);
        ring_mapping.map(ring);
        queue_mapping.map(queue);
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
    // Completion reports read past so far, by bank: the count each carried.
    std::vector<std::uint32_t> done_reports[8];
    void skip_reports()
    {
        while (ring[read] != empty && (ring[read] & 0xFF) == command_engine::bank_done_kind) {
            done_reports[(ring[read] >> 8) & 7].push_back(ring[read] >> 12);
            ++read;
        }
    }
    // The data words of the next reply record; empty when there is none.
    std::vector<std::uint32_t> reply()
    {
        skip_reports();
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
    qvo::test::dma_mapping ring_mapping, queue_mapping;
    std::uint32_t producer = 0;
    std::uint32_t read = 0;
};

TEST_F(engine_fixture, register_slots_are_applied_in_order_and_the_position_reported)
{
    slot(5, 0x8000 + 0x2600);
    slot(6, 0x8000 + 0x2600);
    slot(0xABCD, 0x8000 + 0x48);
    card.write32(0, regs + 0x1108, producer);
    EXPECT_EQ(test_hooks(card).register_for_test(0x2600), 6u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x48), 0xABCDu);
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
        skip_reports();
        EXPECT_EQ(ring[read], empty);
    }
    // A doorbell of another code drops the collected bytes.
    for (std::uint32_t w : {21u, 239u})
        for (int b = 0; b < 4; ++b)
            slot((w >> (8 * b)) & 0xFF, 0x8000 + 0x9C);
    slot(0x10 | 2, 0x8000 + 0x18C);
    card.write32(0, regs + 0x1108, producer);
    skip_reports();
    EXPECT_EQ(ring[read], empty);
    EXPECT_EQ(test_hooks(card).management_commands_for_test(), 0u);
}

// Each bank counts the doorbells it ran; a doorbell with the report bit
// posts the count after the command's reply, one without it only counts.
TEST_F(engine_fixture, banks_report_their_command_counts_after_the_reply)
{
    command(3, {21, 239});
    ASSERT_EQ(ring[read], 8u);  // the reply comes first
    EXPECT_EQ(reply().size(), 64u);
    skip_reports();
    EXPECT_EQ(done_reports[3], (std::vector<std::uint32_t>{1}));

    slot(3u << 28 | 2, 0x8000 + 0x18C);  // a reset without the report bit
    card.write32(0, regs + 0x1108, producer);
    command(3, {2}, 2);                   // a reset that asks for a report
    command(5, {2}, 2);
    skip_reports();
    EXPECT_EQ(done_reports[3], (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(done_reports[5], (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(ring[read], empty);
}

TEST_F(engine_fixture, a_new_queue_address_starts_the_counts_again)
{
    command(1, {2}, 2);
    command(1, {2}, 2);
    auto queue_bus = reinterpret_cast<std::uintptr_t>(queue.data());
    card.write32(0, regs + 0x1100, static_cast<std::uint32_t>(queue_bus));
    card.write32(0, regs + 0x1104, static_cast<std::uint32_t>(static_cast<std::uint64_t>(queue_bus) >> 32));
    producer = 0;
    command(1, {2}, 2);
    skip_reports();
    EXPECT_EQ(done_reports[1], (std::vector<std::uint32_t>{1, 2, 1}));
}

// Words without the end word are a bank's set-up write: kept, no reply,
// only the completion report.
TEST_F(engine_fixture, set_up_writes_are_kept_per_bank_and_only_reported)
{
    command(2, {3, 0x01020318});
    command(2, {12});
    skip_reports();
    EXPECT_EQ(ring[read], empty);
    EXPECT_EQ(done_reports[2].size(), 2u);
}

struct scripted_card : engine_fixture {
    explicit scripted_card(const char* fault) : engine_fixture(scripted(fault)) {}
    static card_description scripted(const char* fault)
    {
        card_description d;
        apply_fault_script(d, fault);
        return d;
    }
};

struct gap_card : scripted_card {
    gap_card() : scripted_card("bank_gap") {}
};

TEST_F(gap_card, a_silent_bank_runs_nothing_and_reports_nothing)
{
    command(1, {2}, 2);
    command(1, {21, 239});
    EXPECT_EQ(ring[read], empty);
    command(0, {2}, 2);
    skip_reports();
    EXPECT_EQ(done_reports[0].size(), 1u);
    EXPECT_TRUE(done_reports[1].empty());
}

struct protected_card : scripted_card {
    protected_card() : scripted_card("write_protected") {}
};

TEST_F(protected_card, write_protected_pads_report_status_0x40)
{
    command(0, {26, 239});
    auto status = reply();
    ASSERT_EQ(status.size(), 30u);
    EXPECT_EQ(byte(status, 0), 0x40);
    EXPECT_EQ(byte(status, 4), 0x40);
    EXPECT_EQ(byte(status, 5), 0xE0);
}

struct mismatch_card : scripted_card {
    mismatch_card() : scripted_card("nand_id_mismatch") {}
};

TEST_F(mismatch_card, the_pads_answer_their_own_identity)
{
    command(0, {21, 239});
    auto rows = reply();
    ASSERT_EQ(rows.size(), 64u);
    EXPECT_EQ(byte(rows, 32 * 0), 0x2C);
    EXPECT_EQ(byte(rows, 32 * 5), 0x01);  // the factory data says 0x00
    EXPECT_EQ(card.description().nand_id[5], 0x00);
}

TEST_F(engine_fixture, a_reset_forgets_the_queue)
{
    card.write32(0, regs + 0x1000, 0xFFFFFFFF);
    slot(7, 0x8000 + 0x2600);
    card.write32(0, regs + 0x1108, producer);
    EXPECT_NE(test_hooks(card).register_for_test(0x2600), 7u);
}

}  // namespace
// The DMA engine's control registers: a stop holds the slots announced
// meanwhile, a start runs them; a reset starts the queue over at slot 0.
TEST_F(engine_fixture, a_stopped_engine_takes_no_slots_until_started)
{
    card.write32(0, regs + 0x110C, 0xFA02);
    EXPECT_TRUE(test_hooks(card).dma_stopped_for_test());
    EXPECT_EQ(card.read32(0, regs + 0x110C) & 0x600, 0u);  // stopped, not busy
    command(2, {26, 239});
    EXPECT_EQ(card.read32(0, 0x148), 0u);
    EXPECT_TRUE(reply().empty());
    card.write32(0, regs + 0x110C, 0xF903);
    EXPECT_FALSE(test_hooks(card).dma_stopped_for_test());
    EXPECT_EQ(reply().size(), 30u);
    EXPECT_EQ(card.read32(0, 0x148), producer << 13);
}

TEST_F(engine_fixture, any_control_register_stops_the_engine_until_each_is_started)
{
    for (std::uint32_t reg : {0x110Cu, 0x1110u, 0x1114u})
        card.write32(0, regs + reg, 0xFA02);
    card.write32(0, regs + 0x110C, 0xF903);
    card.write32(0, regs + 0x1110, 0xF903);
    command(0, {26, 239});
    EXPECT_TRUE(reply().empty());
    card.write32(0, regs + 0x1114, 0xF903);
    EXPECT_EQ(reply().size(), 30u);
}

TEST_F(engine_fixture, a_reset_starts_the_queue_over_and_forgets_what_was_announced)
{
    command(1, {2}, 2);
    card.write32(0, regs + 0x110C, 0xFA02);
    command(1, {26, 239});  // announced while stopped: dropped by the reset
    card.write32(0, regs + 0x110C, 0x800000);
    card.write32(0, regs + 0x110C, 0);
    EXPECT_EQ(card.read32(0, 0x148), 0u);
    EXPECT_TRUE(test_hooks(card).dma_stopped_for_test());  // a reset does not start it
    card.write32(0, regs + 0x110C, 0xF903);
    skip_reports();
    EXPECT_EQ(ring[read], empty);
    producer = 0;
    command(1, {2}, 2);
    skip_reports();
    EXPECT_EQ(done_reports[1], (std::vector<std::uint32_t>{1, 1}));  // counts start again
}

TEST_F(engine_fixture, stalled_stops_and_resets_report_in_progress_for_the_reads_asked)
{
    test_hooks(card).stall_dma_for_test(2);
    card.write32(0, regs + 0x1110, 0xFA02);
    EXPECT_EQ(card.read32(0, regs + 0x1110), 0x600u);
    EXPECT_EQ(card.read32(0, regs + 0x1110), 0x600u);
    EXPECT_EQ(card.read32(0, regs + 0x1110), 0u);
    card.write32(0, regs + 0x1110, 0x800000);
    EXPECT_EQ(card.read32(0, regs + 0x1110), 0x800000u);
    EXPECT_EQ(card.read32(0, regs + 0x1110), 0x800000u);
    EXPECT_EQ(card.read32(0, regs + 0x1110), 0u);
    EXPECT_EQ(card.read32(0, regs + 0x110C), 0u);  // the others never stopped
}

TEST_F(engine_fixture, a_controller_reset_leaves_the_engine_running)
{
    card.write32(0, regs + 0x110C, 0xFA02);
    card.write32(0, regs + 0x1000, 0xFFFFFFFF);
    EXPECT_FALSE(test_hooks(card).dma_stopped_for_test());
}

}  // namespace qvo::card
