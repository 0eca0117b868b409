#include "platform/card/sim_card.h"

#include <gtest/gtest.h>

#include "platform/card/card_images.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::card {
namespace {

constexpr std::uint64_t regs = sim_card::register_block;

// Host-side verbs over the card's registers, written the plain way (no
// timing), so that the card model is checked on its own.
struct card_fixture : ::testing::Test {
    explicit card_fixture(card_description d = {}) : card(std::move(d)) {}

    std::uint32_t reg(std::uint32_t offset) { return card.read32(0, regs + offset); }
    void reg(std::uint32_t offset, std::uint32_t value) { card.write32(0, regs + offset, value); }

    // Two-wire bus: lines as bits 1 (clock) and 2 (data), enable bit 0.
    void lines(bool clock, bool data) { reg(0x10AC, 1u | (clock ? 2u : 0u) | (data ? 4u : 0u)); }
    void start() { lines(true, true); lines(true, false); lines(false, false); }
    void stop() { lines(false, false); lines(true, false); lines(true, true); }
    bool clock_bit(bool data)
    {
        lines(false, data);
        lines(true, data);
        bool seen = reg(0x10AC) & 16;
        lines(false, data);
        return seen;
    }
    bool send(std::uint8_t byte)
    {
        for (int i = 7; i >= 0; --i)
            clock_bit((byte >> i) & 1);
        return !clock_bit(true);  // acknowledged when the device holds data low
    }
    std::uint8_t receive(bool last)
    {
        std::uint8_t byte = 0;
        for (int i = 0; i < 8; ++i)
            byte = static_cast<std::uint8_t>(byte << 1 | (clock_bit(true) ? 1 : 0));
        clock_bit(last);
        return byte;
    }

    // Management link: send a frame, collect the reply bytes, unstuffed.
    bytes exchange(const bytes& destination, const bytes& source, std::uint8_t service, const bytes& payload)
    {
        const std::uint8_t header[3] = {0, 4, service};
        for (auto b : pmp_frame_encode(destination, source, header, payload))
            reg(0x1180, b);
        bytes wire;
        while (!(reg(0x1188) & 1))
            wire.push_back(static_cast<std::uint8_t>(reg(0x1180) >> 8));
        bytes raw;
        for (std::size_t i = 0; i < wire.size(); ++i) {
            raw.push_back(wire[i]);
            if (i > 0 && wire[i] == 0x43)
                ++i;
        }
        return raw;
    }

    sim_card card;
};

TEST_F(card_fixture, config_space_answers_identity_and_all_ones_past_its_end)
{
    std::uint8_t id[4];
    card.config_read(0, id, 4);
    EXPECT_EQ(id[0] | id[1] << 8, 0x1C2F);
    std::uint8_t sub[4];
    card.config_read(0x2C, sub, 4);
    EXPECT_EQ(sub[2] | sub[3] << 8, 0x1010);
    std::uint8_t past[2];
    card.config_read(4095, past, 2);
    EXPECT_EQ(past[1], 0xFF);
}

// The PCI Express capability hangs off the capability pointer; its device
// status and the error reporting status bits clear where one is written.
TEST_F(card_fixture, config_space_carries_the_pcie_capability_with_write_one_to_clear_status) {
    std::uint8_t at = 0, id = 0;
    card.config_read(0x34, &at, 1);
    card.config_read(at, &id, 1);
    EXPECT_EQ(id, 0x10);
    std::uint16_t link = 0;
    card.config_read(at + 0x12u, &link, 2);
    EXPECT_EQ(link & 0xF, 2);
    EXPECT_EQ(link >> 4 & 0x3F, 8);
    std::uint16_t aer = 0;
    card.config_read(0x100, &aer, 2);
    EXPECT_EQ(aer, 1);
    const std::uint16_t ones = 0xFFFF;
    card.config_write(at + 0x0Au, &ones, 2);  // clearing what is clear leaves it clear
    std::uint16_t status = 0xEEEE;
    card.config_read(at + 0x0Au, &status, 2);
    EXPECT_EQ(status, 0);
    const std::uint16_t vendor = 0x1234;
    card.config_write(0, &vendor, 2);
    std::uint16_t kept = 0;
    card.config_read(0, &kept, 2);
    EXPECT_EQ(kept, 0x1C2F) << "identity stays read-only";
}

TEST_F(card_fixture, lost_bus_reads_all_ones_everywhere)
{
    test_hooks(card).lose_bus_for_test();
    EXPECT_EQ(reg(0x1200), 0xFFFFFFFFu);
    EXPECT_EQ(reg(0x120C), 0xFFFFFFFFu);
    std::uint8_t id[2];
    card.config_read(0, id, 2);
    EXPECT_EQ(id[0], 0xFF);
}

TEST_F(card_fixture, identity_registers_are_read_only)
{
    EXPECT_EQ(reg(0x1200) & 0x7F, 7u);
    EXPECT_EQ(reg(0x1204) & (1u << 28), 1u << 28);
    EXPECT_EQ(reg(0x1208), 0x801C28u);
    EXPECT_EQ((reg(0x1238) >> 8) & 0xF, 4u);
    reg(0x1208, 0);
    EXPECT_EQ(reg(0x1208), 0x801C28u);
}

TEST_F(card_fixture, hardware_lock_is_taken_once_and_freed_by_reset)
{
    reg(0x10D8, 1);
    EXPECT_EQ(reg(0x10D8), 1u);
    reg(0x10D8, 4242);  // another owner cannot take a held lock
    EXPECT_EQ(reg(0x10D8), 1u);
    reg(0x1000, 0xFFFFFFFF);
    reg(0x1000, 0);
    EXPECT_EQ(reg(0x10D8), 0u);
    EXPECT_EQ(test_hooks(card).resets_for_test(), 1u);
    test_hooks(card).hold_lock_for_test(77);
    reg(0x10D8, 1);
    EXPECT_EQ(reg(0x10D8), 77u);
}

TEST_F(card_fixture, reset_clears_queue_blocks_and_the_incomplete_reset_bit)
{
    card.write32(0, 0x4000 + 512 * 2, 2);
    reg(0x1000, 0xFFFFFFFF);
    EXPECT_EQ(card.read32(0, 0x4000 + 512 * 2), 0u);
    EXPECT_EQ(reg(0x2044) & 1, 0u);
    reg(0x1000, 0x20000000);
    EXPECT_EQ(test_hooks(card).minimal_pulses_for_test(), 1u);
}

TEST_F(card_fixture, memory_window_reads_the_board_information_block)
{
    auto word = [&](std::uint32_t address) {
        reg(0x10A4, address >> 1);
        for (int i = 0; i < 9; ++i)
            reg(0x10A8, 5);
        std::uint32_t v = reg(0x10A0);
        reg(0x10A8, 1);
        return static_cast<std::uint16_t>(v >> 16);
    };
    EXPECT_EQ(word(0x1F10000) | word(0x1F10002) << 16, 0xCAFED00Du);
    EXPECT_EQ(word(0x1F80000) | word(0x1F80002) << 16, 0x02281989u);  // the management directory
}

TEST_F(card_fixture, two_wire_register_write_and_read_back)
{
    reg(0x10AC, 1);
    start();
    ASSERT_TRUE(send(0xC4));
    ASSERT_TRUE(send(2));
    ASSERT_TRUE(send(128));
    ASSERT_TRUE(send(96));  // the pointer advances
    stop();
    EXPECT_EQ(test_hooks(card).twi_device_for_test(0xC4)->registers[2], 128);
    EXPECT_EQ(test_hooks(card).twi_device_for_test(0xC4)->registers[3], 96);

    start();
    ASSERT_TRUE(send(0xC4));
    ASSERT_TRUE(send(3));
    stop();
    start();
    ASSERT_TRUE(send(0xC5));
    EXPECT_EQ(receive(true), 96);
    stop();
    reg(0x10AC, 6);
    EXPECT_EQ(reg(0x10AC) & 1, 0u);
}

TEST_F(card_fixture, two_wire_absent_address_is_not_acknowledged)
{
    start();
    EXPECT_FALSE(send(0x50));
    stop();
    start();
    EXPECT_TRUE(send(0x88));
    stop();
}

TEST_F(card_fixture, two_wire_multi_byte_read_follows_the_pointer)
{
    start();
    ASSERT_TRUE(send(0x8A));
    ASSERT_TRUE(send(0x10));
    stop();
    start();
    ASSERT_TRUE(send(0x8B));
    EXPECT_EQ(receive(false), 0x5A);
    EXPECT_EQ(receive(true), 0);
    stop();
}

TEST_F(card_fixture, link_assigns_an_address_and_serves_keys)
{
    bytes reply = exchange({0}, {0}, 3, {0, 0, 64, 0, 0, 0, 0, 0});
    // reply to {0} from {0}, header {0, 3, 3}, payload {0, 1, 4, 0, 0,0,0,0, 3, 1, 1, port}
    ASSERT_EQ(reply.size(), 11u + 12u + 2u);
    EXPECT_EQ(reply[9], 4);  // answered to the requester's reply service
    bytes payload(reply.begin() + 11, reply.end() - 2);
    EXPECT_EQ(payload, (bytes{0, 1, 4, 0, 0, 0, 0, 0, 3, 1, 1, pmp_responder::driver_port}));
    EXPECT_EQ(pmp_checksum(reply.data(), reply.size() - 2), reply[reply.size() - 2] | reply.back() << 8);

    bytes info = exchange({1}, {1, 1, 3}, 3, {node_info_key, 0, 64, 7, 0, 0, 0, 0});
    bytes expected = device_info_build(test_hooks(card).pmp_node_for_test({1})->info);
    ASSERT_EQ(info.size(), 4u + 1u + 3u + 1u + 3u + 1u + 8u + expected.size() + 2u);
    EXPECT_EQ(info[4 + 1 + 3 + 3], 4);          // answered to the requester's reply service
    EXPECT_EQ(info[4 + 1 + 3 + 1 + 3 + 1 + 3], 7);  // the sequence comes back
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), info.end() - 2 - static_cast<long>(expected.size())));
}

TEST_F(card_fixture, link_stuffs_every_c_after_the_first_byte)
{
    const std::uint8_t header[3] = {0, 4, 3};
    bytes wire = pmp_frame_encode({0x43}, {0}, header, {0x43, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(wire[0], 0x43);
    EXPECT_EQ(wire[1], 0x21);
    EXPECT_EQ((bytes{wire[4], wire[5]}), (bytes{0x43, 0x43}));
}

TEST_F(card_fixture, link_writes_store_into_the_key_and_reads_past_the_end_are_empty)
{
    bytes ack = exchange({1, 1}, {1, 1, 3}, 3, {indicator_key, 3, 1, 9, 2, 0, 0, 0, 2});
    ASSERT_FALSE(ack.empty());
    EXPECT_EQ(test_hooks(card).pmp_node_for_test({1, 1})->keys[indicator_key], (bytes{0, 0, 2}));
    bytes empty = exchange({1, 1}, {1, 1, 3}, 3, {mid_key, 0, 64, 1, 0, 0x10, 0, 0});
    ASSERT_FALSE(empty.empty());
    EXPECT_EQ(empty[empty.size() - 2 - 8 + 2], 0);  // data length 0
}

struct silent_card : card_fixture {
    static card_description silent()
    {
        card_description d;
        apply_fault_script(d, "smp_silent");
        return d;
    }
    silent_card() : card_fixture(silent()) {}
};

TEST_F(silent_card, a_silent_processor_never_answers)
{
    EXPECT_TRUE(exchange({0}, {0}, 3, {0, 0, 64, 0, 0, 0, 0, 0}).empty());
}

}  // namespace
}  // namespace qvo::card
