// The card's side of the completion record rings: one ring of 0x40000
// 32-bit slots per hardware queue in host memory, which the card fills with
// records (header, payload, trailer) and the driver drains.
//
// Queue register block words used (offsets in the queue's 512-byte block):
//   0x00 control: bit 0 set starts the queue: only a started queue raises
//        its interrupt (records written before, during channel set-up, are
//        found by polling);
//   0x08 reset: bit 31 set starts the ring over (first slot, unmasked);
//   0x28 consumed words since the last write; bit 31 set masks the queue's
//        interrupt, a write without it unmasks it (and raises the interrupt
//        at once when records are still unconsumed);
//   0x30/0x34 the ring's bus address, low and high word; 0 takes the ring
//        away.
// A record is written payload first and header last, so a reader that sees
// the header sees the whole record. A ring in host memory the driver has not
// mapped for DMA (platform/kernel/dma_map.h) takes nothing: the post is a
// DMA fault and the ring is dropped until the driver gives its address again. A record that would come closer than
// `guard_words` to unconsumed slots is refused: the driver resets consumed
// slots lazily, so the card keeps clear of them.
//
// Thread safety: none of its own; the card's lock serialises every call.
#pragma once

#include <cstdint>
#include <vector>

namespace qvo::card {

class record_rings {
public:
    static constexpr unsigned queues = 16;
    static constexpr std::uint32_t slots = 0x40000;
    static constexpr std::uint32_t guard_words = 2048;

    enum class post_result { posted, no_ring, full, dma_fault };

    // The record a card posts (on ring 0) for a DMA the host refused: a
    // poisoned packet from the host, to the driver.
    static constexpr std::uint32_t dma_fault_kind = 96;

    // A write to queue register `offset` of `queue`; true when it makes the
    // queue's interrupt due.
    bool queue_write(unsigned queue, std::uint32_t offset, std::uint32_t value);
    // Writes `record` (header first in the vector) into the queue's ring
    // when it has one; `*interrupt` tells whether the queue's interrupt is due.
    post_result post(unsigned queue, const std::vector<std::uint32_t>& record, bool* interrupt);
    // Controller reset: every queue disabled, its ring forgotten, unmasked.
    void reset();

    std::uint32_t write_position(unsigned queue) const { return rings_[queue % queues].write; }
    std::uint64_t unconsumed(unsigned queue) const { return rings_[queue % queues].unconsumed; }
    bool masked(unsigned queue) const { return rings_[queue % queues].masked; }

private:
    struct ring {
        std::uint64_t bus = 0;
        bool enabled = false;
        bool masked = false;
        std::uint32_t write = 0;
        std::uint64_t unconsumed = 0;
    };
    ring rings_[queues];
};

}  // namespace qvo::card
