// Completion record rings: one ring of 0x40000 32-bit slots per hardware
#include "driver/ctrl/ctrl_reg_map.h"
// queue in host memory, written by the controller. A record is a header
// (bits 0-7 kind, bits 8-31 kind-specific) and, for kinds with a payload,
// the payload words and the trailer 0x00C0FFEE. Empty slots hold 0xFFAA55FF;
// consumed slots are reset lazily, up to 64 slots behind the reader.
//
// The drain dispatches each record: completions, credits, data of
// management commands and the error interrupts, which become log lines or a
// channel failure. Queue register 0x28 takes the count of consumed words
// (bit 31 keeps the queue's interrupt masked); words 0x30 and 0x34 take the
// ring's bus address (low, high), and 0 there takes the ring away from the
// controller before its memory is freed.
//
// Thread safety: one drainer owns a ring at a time (busy flag); a drain
// request that arrives meanwhile makes the owner loop once more. The ring's
// lock guards only the unmask write and flag. Slots are loaded and stored
// whole, since the card writes them while the driver reads, and `read` is
// stored whole by the drainer so that others may peek (intr_ring_peek).

#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qvo::driver {

struct nand_dev;

inline constexpr std::uint32_t ring_slots = 0x40000;
inline constexpr std::uint32_t ring_empty = 0xFFAA55FF;
inline constexpr std::uint32_t ring_trailer = 0x00C0FFEE;

inline constexpr std::uint32_t ring_busy = 1u << 1;
inline constexpr std::uint32_t ring_unmasked = 1u << 2;
inline constexpr std::uint32_t ring_again = 1u << 3;

struct intr_ring {
    nand_dev* nd = nullptr;
    unsigned queue = 0;
    std::mutex lock;
    std::uint32_t* base = nullptr;
    std::uint64_t bus = 0;
    std::uint32_t read = 0;
    std::uint32_t clear = 0;
    std::atomic<std::uint32_t> flags{0};
    std::uint32_t credits[16] = {};
};

// Error counters and the PCIe link report state of a card.
struct intr_counters {
    std::atomic<std::uint64_t> unknown{0};
    std::atomic<std::uint32_t> single_bit{0};
    std::atomic<std::uint32_t> fatal{0};
    std::atomic<std::uint32_t> multi_bit{0};
    std::atomic<std::uint64_t> link_interrupts{0};
    std::uint32_t link_reported = 0;
    std::uint64_t link_first_report_us = 0;
    std::atomic<std::uint32_t> pipeline_credit{0};
};

// The slot `ahead` slots past the ring's reader, read without owning the
// ring: ring_empty when the card has not written it. A record read here is
// complete (the card's header store releases its payload).
inline std::uint32_t intr_ring_peek(const intr_ring& ring, std::uint32_t ahead = 0)
{
    const std::uint32_t read = std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(ring.read)).load(std::memory_order_relaxed);
    return std::atomic_ref<std::uint32_t>(ring.base[(read + ahead) & (ring_slots - 1)]).load(std::memory_order_acquire);
}

// One 1 MiB ring per hardware queue, every slot empty: 0, or -12 with
// nothing left allocated.
int intr_ring_alloc(nand_dev* nd);
// Frees the rings (their queues must no longer know them).
void intr_ring_free(nand_dev* nd);
// 2 when another drain owns the ring or a drain-again request came in, else
// whether any record was handled (bit 0).
int intr_ring_drain(intr_ring* ring);
void intr_ring_rearm(intr_ring* ring);
// For the record handlers of a drain: consumes a payload of `words` words
// (into `out` unless none) and its trailer, adding them to `consumed`. False
// (after failing the channel with `reason`) when the record did not arrive
// whole.
bool intr_ring_take_payload(intr_ring* ring, std::uint32_t header, std::uint32_t words,
                            std::uint32_t reason, std::uint32_t* out, std::uint32_t* consumed);
// Drains every ring of the card unless another poll runs: 1 when any ring had
// work (or another poll is under way). Every 1,024 idle polls the in-use
// queues are nudged (1 to their word at 0x64).
int intr_ring_poll_all(nand_dev* nd);
// True, after a poll, when any ring holds an unread record.
bool intr_rings_pending(nand_dev* nd);
// Read-modify-write of the interrupt mask register 0x2004 under the mask lock.
void intr_mask_set(nand_dev* nd, std::uint32_t bits);
void intr_mask_clear(nand_dev* nd, std::uint32_t bits);

}  // namespace qvo::driver
