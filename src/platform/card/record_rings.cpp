#include "platform/card/record_rings.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/kernel/dma_map.h"

namespace qvo::card {

namespace {

// The ring lies in host memory (DMA is identity-mapped); the driver reads it
// while the card writes, so every slot store is atomic and the header's store
// releases the words written before it.
void store(std::uint64_t bus, std::uint32_t index, std::uint32_t value, std::memory_order order)
{
    auto* slot = static_cast<std::uint32_t*>(qvo::kernel::dma_host(bus)) + (index & (record_rings::slots - 1));
    std::atomic_ref<std::uint32_t>(*slot).store(value, order);
}

// Whether the `count` slots from `first` (wrapping at the ring's end) are
// mapped for the card.
bool slots_mapped(std::uint64_t bus, std::uint32_t first, std::uint32_t count)
{
    const std::uint32_t to_end = std::min(count, record_rings::slots - first);
    if (!qvo::kernel::dma_mapped(bus + 4ull * first, 4ull * to_end))
        return false;
    return to_end == count || qvo::kernel::dma_mapped(bus, 4ull * (count - to_end));
}

}  // namespace

bool record_rings::queue_write(unsigned queue, std::uint32_t offset, std::uint32_t value)
{
    if (queue >= queues)
        return false;
    ring& r = rings_[queue];
    switch (offset) {
    case 0x00:
        r.enabled = value & 1;
        return r.enabled && !r.masked && r.unconsumed > 0;
    case 0x08:
        // Bit 31 resets the queue: its ring starts over, unmasked.
        if (value & 0x80000000) {
            std::uint64_t bus = r.bus;
            r = ring{};
            r.bus = bus;
        }
        return false;
    case 0x28: {
        std::uint64_t consumed = value & 0x7FFFFFFF;
        r.unconsumed = consumed >= r.unconsumed ? 0 : r.unconsumed - consumed;
        r.masked = value & 0x80000000;
        return !r.masked && r.enabled && r.unconsumed > 0;
    }
    case 0x30:
        r.bus = (r.bus & ~0xFFFFFFFFull) | value;
        break;
    case 0x34:
        r.bus = (r.bus & 0xFFFFFFFFull) | static_cast<std::uint64_t>(value) << 32;
        break;
    default:
        return false;
    }
    // A new ring starts empty at its first slot.
    r.write = 0;
    r.unconsumed = 0;
    return false;
}

record_rings::post_result record_rings::post(unsigned queue, const std::vector<std::uint32_t>& record,
                                             bool* interrupt)
{
    *interrupt = false;
    if (queue >= queues || record.empty())
        return post_result::no_ring;
    ring& r = rings_[queue];
    if (r.bus == 0)
        return post_result::no_ring;
    if (r.unconsumed + record.size() + guard_words > slots)
        return post_result::full;
    auto size = static_cast<std::uint32_t>(record.size());
    if (!slots_mapped(r.bus, r.write, size)) {
        r.bus = 0;
        return post_result::dma_fault;
    }
    for (std::uint32_t i = 1; i < size; ++i)
        store(r.bus, r.write + i, record[i], std::memory_order_relaxed);
    store(r.bus, r.write, record[0], std::memory_order_release);
    r.write = (r.write + size) & (slots - 1);
    r.unconsumed += size;
    *interrupt = r.enabled && !r.masked;
    return post_result::posted;
}

void record_rings::reset()
{
    for (ring& r : rings_)
        r = ring{};
}

}  // namespace qvo::card
