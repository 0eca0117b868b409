#include "driver/ctrl/intr_ring.h"

#include <gtest/gtest.h>

#include <vector>

#include "ctrl_fixture.h"
#include "driver/ctrl/channel_fail.h"
#include "platform/kernel/pool.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

struct ring_fixture : card_under_test {
    void SetUp() override
    {
        make_card();
        nd.regs = regs;
        nd.hardware_queues = 4;
        nd.mid.pads_per_bank = 24;
        memory.assign(ring_slots, ring_empty);
        ring = &nd.intr[0];
        ring->nd = &nd;
        ring->queue = 0;
        ring->base = memory.data();
    }
    // Writes records from the reader's position on.
    void put(std::initializer_list<std::uint32_t> words)
    {
        for (auto w : words)
            memory[(at++) & (ring_slots - 1)] = w;
    }
    void record(std::uint32_t header, std::uint32_t payload_words)
    {
        put({header});
        for (std::uint32_t i = 0; i < payload_words; ++i)
            put({i});
        put({ring_trailer});
    }

    nand_dev nd;
    std::vector<std::uint32_t> memory;
    intr_ring* ring = nullptr;
    std::uint32_t at = 0;
};

TEST_F(ring_fixture, credits_are_stored_and_the_consumed_count_reported)
{
    put({0x2D | 0x1234 << 8, 0x21 | 0x55 << 8});
    EXPECT_EQ(intr_ring_drain(ring), 1);
    EXPECT_EQ(nd.counters.pipeline_credit, 0x1234u);
    EXPECT_EQ(ring->credits[1], 0x55u);
    EXPECT_EQ(card->read32(0, 0x4000 + 0x28), 2u | 0x80000000u);  // masked: work for the worker
    EXPECT_EQ(nd.channel_flags.load() & 0x200000, 0x200000u);
    EXPECT_EQ(ring->read, 2u);
}

TEST_F(ring_fixture, empty_ring_reports_nothing)
{
    EXPECT_EQ(intr_ring_drain(ring), 0);
    EXPECT_EQ(card->read32(0, 0x4000 + 0x28), 0u);
}

TEST_F(ring_fixture, unknown_kind_fails_the_channel_and_the_first_reason_stays)
{
    put({0x77});
    intr_ring_drain(ring);
    EXPECT_EQ(nd.channel_state.load(), channel_state_failed);
    EXPECT_EQ(nd.failure_reason.load(), 0x40000u);
    EXPECT_TRUE(logged("unknown interrupt (q=0): val[0]: 00000077"));
    put({93});
    intr_ring_drain(ring);
    EXPECT_EQ(nd.failure_reason.load(), 0x40000u);
}

TEST_F(ring_fixture, queue_status_of_a_missing_queue_is_unknown_but_read_in_step)
{
    record(20, ((24 + 3) / 4) * 2 + 1);  // queue 4 on a card with 4 queues
    put({0x2D | 7 << 8});
    intr_ring_drain(ring);
    EXPECT_TRUE(logged("unknown interrupt (q=0): val[0]: 00000014"));
    EXPECT_EQ(nd.counters.pipeline_credit, 7u);  // the next record was read in step
}

TEST_F(ring_fixture, lost_trailer_fails_after_a_second_and_garbage_at_once)
{
    put({204, 1, 2});  // no trailer
    std::uint64_t before = qvo::kernel::clock_us();
    intr_ring_drain(ring);
    EXPECT_GE(qvo::kernel::clock_us() - before, 1000000u);
    EXPECT_EQ(nd.failure_reason.load(), 0x1000000u);
    EXPECT_TRUE(logged("Failed to get completion record size    8 cr=0x000000cc"));

    nand_dev other;
    other.regs = regs;
    std::vector<std::uint32_t> mem(ring_slots, ring_empty);
    mem[0] = 170;
    mem[3] = 0x12345678;  // where the trailer belongs
    intr_ring* r = &other.intr[0];
    r->nd = &other;
    r->base = mem.data();
    before = qvo::kernel::clock_us();
    intr_ring_drain(r);
    EXPECT_LT(qvo::kernel::clock_us() - before, 1000u);
    EXPECT_EQ(other.failure_reason.load(), 128u);
}

TEST_F(ring_fixture, failures_while_configuring_are_only_queued)
{
    nd.failure_flags = fail_flag_configuring;
    put({97});
    intr_ring_drain(ring);
    EXPECT_NE(nd.channel_state.load(), channel_state_failed);
    EXPECT_EQ(nd.failure_flags.load() & (fail_flag_queued | fail_flag_dump), fail_flag_queued | fail_flag_dump);
}

TEST_F(ring_fixture, upset_counters_and_acknowledgement)
{
    put({100 | 1u << 10, 100 | 1u << 9, 100, 99 | 0x200000});
    intr_ring_drain(ring);
    EXPECT_EQ(nd.counters.multi_bit.load(), 1u);
    EXPECT_EQ(nd.counters.fatal.load(), 1u);
    EXPECT_EQ(nd.counters.single_bit.load(), 2u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x1080), 1u);
    EXPECT_NE(nd.channel_state.load(), channel_state_failed);
}

TEST_F(ring_fixture, link_errors_print_once_per_hour_unless_new)
{
    put({103 | 0x100 << 0});
    intr_ring_drain(ring);
    EXPECT_TRUE(logged("PCIe non-fatal link error detected"));
    qvo::kernel::trace_capture_clear_for_test();
    put({103 | 0x100});
    intr_ring_drain(ring);
    EXPECT_FALSE(logged("PCIe"));
    put({103 | 0x400});
    intr_ring_drain(ring);
    EXPECT_TRUE(logged("PCIe link disparity detected!"));
    qvo::kernel::trace_capture_clear_for_test();
    qvo::kernel::clock_advance_for_test(3600000001ull);
    put({103 | 0x100});
    intr_ring_drain(ring);
    EXPECT_TRUE(logged("PCIe link symbol unlock detected!"));
}

TEST_F(ring_fixture, a_ring_being_drained_is_not_drained_twice)
{
    ring->flags = ring_busy;
    put({0x2D | 9 << 8});
    EXPECT_EQ(intr_ring_drain(ring), 2);
    EXPECT_EQ(nd.counters.pipeline_credit, 0u);
}

TEST_F(ring_fixture, consumed_slots_are_reset_behind_the_reader)
{
    for (int i = 0; i < 100; ++i)
        put({0x2D | 1u << 8});
    intr_ring_drain(ring);
    // The reader stands at 100: slots up to 64 behind it are reset.
    EXPECT_EQ(memory[0], ring_empty);
    EXPECT_EQ(memory[35], ring_empty);
    EXPECT_EQ(memory[36], 0x2Du | 1u << 8);
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

TEST_F(ring_fixture, polling_drains_every_ring_and_nudges_idle_queues)
{
    put({0x2D | 3u << 8});
    EXPECT_EQ(intr_ring_poll_all(&nd), 1);
    EXPECT_EQ(nd.counters.pipeline_credit, 3u);
    EXPECT_FALSE(intr_rings_pending(&nd));
    nd.queues_in_use = 2;
    nd.idle_polls = 0;
    for (int i = 0; i < 1024; ++i)
        intr_ring_poll_all(&nd);
    EXPECT_EQ(card->read32(0, 0x4000 + 0x64), 1u);
    EXPECT_EQ(card->read32(0, 0x4000 + 512 + 0x64), 1u);
    nd.polling = true;
    EXPECT_EQ(intr_ring_poll_all(&nd), 1);  // another poll is under way
    nd.polling = false;
}

TEST_F(ring_fixture, mask_changes_keep_the_other_bits)
{
    intr_mask_set(&nd, 0x5);
    intr_mask_set(&nd, 0x100);
    intr_mask_clear(&nd, 0x4);
    EXPECT_EQ(test_hooks(card).register_for_test(0x2004), 0x101u);
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

TEST(ring_alloc, one_empty_ring_per_queue_and_nothing_left_when_one_fails)
{
    nand_dev nd;
    nd.hardware_queues = 3;
    ASSERT_EQ(intr_ring_alloc(&nd), 0);
    ASSERT_EQ(nd.rings.size(), 3u);
    EXPECT_EQ(nd.intr[2].base[ring_slots - 1], ring_empty);
    EXPECT_EQ(nd.intr[2].bus, reinterpret_cast<std::uintptr_t>(nd.intr[2].base));
    intr_ring_free(&nd);
    EXPECT_TRUE(nd.rings.empty());
    EXPECT_EQ(nd.intr[0].base, nullptr);

    std::uint64_t live = qvo::kernel::pool_live_blocks();
    qvo::kernel::pool_fail_after_for_test(0, 2, 1);  // the third ring fails
    EXPECT_EQ(intr_ring_alloc(&nd), -12);
    qvo::kernel::pool_fail_clear_for_test();
    EXPECT_TRUE(nd.rings.empty());
    EXPECT_EQ(nd.intr[1].base, nullptr);
    EXPECT_EQ(qvo::kernel::pool_live_blocks(), live);
}

}  // namespace
}  // namespace qvo::driver::test
