// The card reaches host memory only where the driver mapped it, as behind
// an IOMMU: a command queue, data transfer or record ring elsewhere is a
// DMA fault the card logs and reports on ring 0 (record kind 96), and the
// host's memory is neither read nor written.
#include <gtest/gtest.h>

#include <string>

#include "nand_media_fixture.h"
#include "platform/kernel/event_trace.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::card::test {
namespace {

constexpr std::uint32_t fault_kind = record_rings::dma_fault_kind;
constexpr std::uint32_t marker_register = 0x1F00;  // a plain store

struct dma_faults : media_fixture {
    // DMA faults the card logged since the last call.
    unsigned logged_faults() {
        unsigned n = 0;
        for (const auto& r : qvo::kernel::trace_capture_for_test())
            n += r.text.find("DMA fault") != std::string::npos;
        qvo::kernel::trace_capture_clear_for_test();
        return n;
    }
    void give_queue(const void* host) {
        auto bus = reinterpret_cast<std::uintptr_t>(host);
        card->write32(0, regs + 0x1100, static_cast<std::uint32_t>(bus));
        card->write32(0, regs + 0x1104,
                      static_cast<std::uint32_t>(static_cast<std::uint64_t>(bus) >> 32));
        producer = 0;
    }
};

// A command queue the driver never mapped (its own heap memory, or an
// address where nothing lives) is not fetched: its slots do not run, the
// card reports one fault and fetches nothing more until given a queue
// address again.
TEST_F(dma_faults, a_command_queue_outside_the_mappings_is_not_fetched) {
    std::vector<std::uint32_t> unmapped(2 * command_engine::slots, 0);
    for (std::uint32_t i = 0; i < 4; ++i) {
        unmapped[2 * i] = 0xABCD;
        unmapped[2 * i + 1] = 0x8000 + marker_register;
    }
    const void* nowhere = reinterpret_cast<const void*>(std::uintptr_t{0x1000});
    for (const void* where : {static_cast<const void*>(unmapped.data()), nowhere}) {
        SCOPED_TRACE(where == nowhere ? "an address where nothing lives" : "the host's own heap");
        logged_faults();
        give_queue(where);
        card->write32(0, regs + 0x1108, 4);
        card->write32(0, regs + 0x1108, 5);  // stopped: no second fault
        EXPECT_EQ(test_hooks(card).register_for_test(marker_register), 0u);
        EXPECT_EQ(kinds(), (std::vector<unsigned>{fault_kind}));
        EXPECT_EQ(logged_faults(), 1u);
    }
    // Given its mapped queue again, the card runs it.
    give_queue(queue.data());
    auto data = pattern(page_data, 3);
    program(0, row(1, 0), data);
    kick();
    EXPECT_EQ(kinds(), (std::vector<unsigned>{0x50}));
}

// Data moved by the data paths: a program's data taken from unmapped memory
// and a read's delivery into it move nothing; the page programs without
// that data and the host's buffer keeps what it held.
TEST_F(dma_faults, data_transfers_outside_the_mappings_move_nothing) {
    auto secret = pattern(page_data, 9);
    map_dma = false;
    program(0, row(2, 0), secret);
    kick();
    EXPECT_EQ(kinds(), (std::vector<unsigned>{fault_kind, 0x50}));
    EXPECT_EQ(logged_faults(), 1u);
    map_dma = true;
    std::vector<std::uint8_t> back;
    read(0, row(2, 0), 0, data_pads, 0, 10, 1, &back);
    kick();
    EXPECT_EQ(back,
              std::vector<std::uint8_t>(page_data, 0xFF));  // the secret never reached the card
    records();

    auto data = pattern(page_data, 4);
    program(0, row(3, 0), data);
    kick();
    records();
    map_dma = false;
    std::vector<std::uint8_t> untouched;
    read(0, row(3, 0), 0, data_pads, 0, 10, 7, &untouched);  // fills it with 0x5A first
    kick();
    EXPECT_EQ(kinds(), (std::vector<unsigned>{0x5B, fault_kind}));
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(page_data, 0x5A));
    EXPECT_EQ(logged_faults(), 1u);
}

// A record ring the driver never mapped takes no record: the post is a DMA
// fault reported on ring 0, and the ring is dropped until given again. A
// buffer mapped once and unmapped since is as unmapped.
TEST_F(dma_faults, a_record_ring_outside_the_mappings_takes_nothing) {
    std::vector<std::uint32_t> other(record_rings::slots, ring_empty);
    auto give_ring = [&](unsigned q) {
        auto bus = reinterpret_cast<std::uintptr_t>(other.data());
        card->write32(0, 0x4000 + 512 * q + 0x30, static_cast<std::uint32_t>(bus));
        card->write32(0, 0x4000 + 512 * q + 0x34,
                      static_cast<std::uint32_t>(static_cast<std::uint64_t>(bus) >> 32));
    };
    using post = record_rings::post_result;
    {
        qvo::test::dma_mapping for_now(other);
        give_ring(1);
        EXPECT_EQ(test_hooks(card).post_record_for_test(1, {0x5B}), post::posted);
        EXPECT_EQ(other[0], 0x5Bu);
    }
    other[0] = ring_empty;
    logged_faults();
    EXPECT_EQ(test_hooks(card).post_record_for_test(1, {0x5B}), post::dma_fault);
    EXPECT_EQ(test_hooks(card).post_record_for_test(1, {0x5B}), post::no_ring);
    EXPECT_EQ(other[0], ring_empty);
    EXPECT_EQ(kinds(), (std::vector<unsigned>{fault_kind}));
    EXPECT_EQ(logged_faults(), 1u);
}

}  // namespace
}  // namespace qvo::card::test
