#include "driver/ctrl/intr_ring.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/channel_threads.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ctrl/pipeline_ops.h"
#include "driver/ctrl/power_alarm.h"
#include "driver/ctrl/ring_records.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/framework.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t mask = ring_slots - 1;

std::uint32_t slot(intr_ring* r, std::uint32_t index) {
    return std::atomic_ref<std::uint32_t>(r->base[index & mask]).load(std::memory_order_acquire);
}

// Resets consumed slots up to 64 behind the reader.
void clear_consumed(intr_ring* r) {
    while (((r->read - r->clear) & mask) > 64) {
        std::atomic_ref<std::uint32_t>(r->base[r->clear]).store(ring_empty, std::memory_order_relaxed);
        r->clear = (r->clear + 1) & mask;
    }
}

// Waits for the trailer `words` slots after the header; 0, -5 (a slot holds
// something else: the ring is corrupt) or -11 (nothing within a second).
int wait_trailer(intr_ring* r, std::uint32_t trailer_index) {
    std::uint64_t start = qvo::kernel::clock_us();
    for (;;) {
        std::uint32_t v = slot(r, trailer_index);
        if (v == ring_trailer) return 0;
        if (v != ring_empty) return -EIO;
        if (qvo::kernel::clock_us() - start > 1000000) return -EAGAIN;
        ctrl_delay_us(10);
    }
}

}  // namespace

bool intr_ring_take_payload(intr_ring* r, std::uint32_t header, std::uint32_t words,
                            std::uint32_t reason, std::uint32_t* out, std::uint32_t* consumed) {
    std::uint32_t trailer_index = (r->read + words) & mask;
    if (wait_trailer(r, trailer_index) != 0) {
        ctrl_print(ctrl_error, "%s: Failed to get completion record size %4u cr=0x%08x\n",
                   r->nd->name, words * 4, header);
        channel_fail_ex(r->nd, true, reason);
        return false;
    }
    for (std::uint32_t i = 0; i < words; ++i)
        if (out) out[i] = slot(r, r->read + i);
    std::atomic_ref<std::uint32_t>(r->read).store((trailer_index + 1) & mask, std::memory_order_relaxed);
    *consumed += words + 1;
    return true;
}

int intr_ring_alloc(nand_dev* nd) {
    constexpr std::size_t ring_bytes = ring_slots * 4;
    for (unsigned q = 0; q < nd->hardware_queues && q < 16; ++q) {
        std::uint64_t bus = 0;
        void* ring = qvo::kernel::dma_common_buffer_alloc(ring_bytes, &bus);
        if (!ring) {
            ctrl_print(ctrl_info, "Alloc contig buffer of size %d failed",
                       static_cast<int>(ring_bytes));
            ctrl_print(ctrl_error, "%s: failed to allocate hardware completions queue\n", nd->name);
            intr_ring_free(nd);
            return -ENOMEM;
        }
        auto* slots = static_cast<std::uint32_t*>(ring);
        std::fill(slots, slots + ring_slots, ring_empty);
        nd->rings.push_back(ring);
        intr_ring& record = nd->intr[q];
        record.nd = nd;
        record.queue = q;
        record.base = slots;
        record.bus = bus;
        record.read = record.clear = 0;
    }
    return 0;
}

void intr_ring_free(nand_dev* nd) {
    for (auto& record : nd->intr) {
        record.base = nullptr;
        record.bus = 0;
    }
    for (void* ring : nd->rings) qvo::kernel::dma_common_buffer_free(ring);
    nd->rings.clear();
}

int intr_ring_drain(intr_ring* r) {
    if (r->flags.fetch_or(ring_busy) & ring_busy) {
        r->flags.fetch_or(ring_again);
        return 2;
    }
    r->flags.fetch_and(~ring_again);
    nand_dev* nd = r->nd;
    std::uint32_t count = 0;
    int combined = 0;
    for (;;) {
        clear_consumed(r);
        std::uint32_t header = slot(r, r->read);
        if (header == ring_empty) break;
        std::atomic_ref<std::uint32_t>(r->read).store((r->read + 1) & mask, std::memory_order_relaxed);
        std::uint32_t consumed = 1;
        combined |= ring_record_dispatch(r, header, &consumed);
        count += consumed;
        if (count >= 0x20000) {
            ctrl_queue_write(nd->regs, r->queue, qreg_consumed, count | 0x80000000);
            count = 0;
        }
    }
    if (combined & 6) {
        std::lock_guard lock(r->lock);
        r->flags.fetch_and(~ring_unmasked);
        ctrl_queue_write(nd->regs, r->queue, qreg_consumed, count | 0x80000000);
    } else {
        ctrl_queue_write(nd->regs, r->queue, qreg_consumed, count);
    }
    if (combined & 4) {
        nd->channel_flags.fetch_or(0x200000);
        nd->channel_wakeups.fetch_add(1);
        channel_wake_worker(nd);  // it finishes the completed requests
    } else if (combined & 2) {
        intr_ring_rearm(r);
    }
    std::uint32_t before = r->flags.fetch_and(~(ring_busy | ring_again));
    return (before & ring_again) ? 2 : (combined & 1);
}

void intr_ring_rearm(intr_ring* r) {
    std::lock_guard lock(r->lock);
    ctrl_queue_write(r->nd->regs, r->queue, qreg_consumed, 0);
    r->flags.fetch_or(ring_unmasked);
}

int intr_ring_poll_all(nand_dev* nd) {
    {
        std::lock_guard lock(nd->poll_lock);
        if (nd->polling) {
            ++nd->idle_polls;
            return 1;
        }
        nd->polling = true;
    }
    channel_work_current().poll_counted(nd);
    bool work = false;
    for (auto& ring : nd->intr) {
        if (!ring.base) continue;
        ring.flags.fetch_or(ring_again);
        if (intr_ring_drain(&ring) != 0) work = true;
    }
    std::lock_guard lock(nd->poll_lock);
    nd->polling = false;
    if (work) {
        nd->idle_polls = 0;
    } else if (++nd->idle_polls % 1024 == 0) {
        unsigned queues = nd->queues_in_use ? nd->queues_in_use : 1;
        for (unsigned q = 0; q < queues; ++q) ctrl_queue_write(nd->regs, q, qreg_kick, 1);
    }
    return work ? 1 : 0;
}

bool intr_rings_pending(nand_dev* nd) {
    intr_ring_poll_all(nd);
    for (auto& ring : nd->intr)
        if (ring.base && intr_ring_peek(ring) != ring_empty) return true;
    return false;
}

void intr_mask_set(nand_dev* nd, std::uint32_t bits) {
    std::lock_guard lock(nd->mask_lock);
    ctrl_reg_set_bits(nd->regs, reg_interrupt_mask, bits);
}

void intr_mask_clear(nand_dev* nd, std::uint32_t bits) {
    std::lock_guard lock(nd->mask_lock);
    ctrl_reg_clear_bits(nd->regs, reg_interrupt_mask, bits);
}

}  // namespace qvo::driver
