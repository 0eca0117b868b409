#include "driver/ctrl/intr_ring.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/bdev/nand_issue.h"
#include "driver/bdev/request_issue.h"
#include "driver/ctrl/bank_cmd.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/channel_threads.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ctrl/power_alarm.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/framework.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t mask = ring_slots - 1;
constexpr std::uint32_t queue_consumed = 0x28;

std::uint32_t slot(intr_ring* r, std::uint32_t index) { return r->base[index & mask]; }

// Resets consumed slots up to 64 behind the reader.
void clear_consumed(intr_ring* r)
{
    while (((r->read - r->clear) & mask) > 64) {
        r->base[r->clear] = ring_empty;
        r->clear = (r->clear + 1) & mask;
    }
}

// Waits for the trailer `words` slots after the header; 0, -5 (a slot holds
// something else: the ring is corrupt) or -11 (nothing within a second).
int wait_trailer(intr_ring* r, std::uint32_t trailer_index)
{
    std::uint64_t start = qvo::kernel::clock_us();
    for (;;) {
        std::uint32_t v = slot(r, trailer_index);
        if (v == ring_trailer)
            return 0;
        if (v != ring_empty)
            return -EIO;
        if (qvo::kernel::clock_us() - start > 1000000)
            return -EAGAIN;
        ctrl_delay_us(10);
    }
}

// Consumes a payload of `words` words and its trailer. False (after failing
// the channel with `reason`) when the record did not arrive whole.
bool take_payload(intr_ring* r, std::uint32_t header, std::uint32_t words, std::uint32_t reason, std::uint32_t* out,
                  std::uint32_t* consumed)
{
    std::uint32_t trailer_index = (r->read + words) & mask;
    if (wait_trailer(r, trailer_index) != 0) {
        ctrl_print(ctrl_error, "%s: Failed to get completion record size %4u cr=0x%08x\n", r->nd->name, words * 4,
                   header);
        channel_fail_ex(r->nd, true, reason);
        return false;
    }
    for (std::uint32_t i = 0; i < words; ++i)
        if (out)
            out[i] = slot(r, r->read + i);
    r->read = (trailer_index + 1) & mask;
    *consumed += words + 1;
    return true;
}

void improperly_handled(nand_dev* nd, std::uint32_t header)
{
    ctrl_print(ctrl_error, "%s: Improperly handled interrupt: %8.8x\n", nd->name, header);
}

void unknown_kind(intr_ring* r, std::uint32_t header)
{
    nand_dev* nd = r->nd;
    nd->counters.unknown.fetch_add(1);
    ctrl_print(ctrl_error, "%s: unknown interrupt (q=%d): val[0]: %8.8x\n", nd->name, static_cast<int>(r->queue), header);
    channel_fail(nd, 0x40000);
    std::uint32_t status = ctrl_reg_read(nd->regs, 0x2040);
    ctrl_print(ctrl_error, "%s: intr_status: pending: %d ovr: %d undr: %d full: %d empty: %d bytes: %d\n", nd->name,
               static_cast<int>(status & 1), static_cast<int>((status >> 1) & 0xF), static_cast<int>((status >> 5) & 0xF),
               static_cast<int>((status >> 9) & 1), static_cast<int>((status >> 10) & 1),
               static_cast<int>(status >> 16));
}

void link_error_report(nand_dev* nd, std::uint32_t header)
{
    intr_counters& c = nd->counters;
    std::uint64_t total = c.link_interrupts.fetch_add(1) + 1;
    std::uint64_t now = qvo::kernel::clock_us();
    std::uint32_t fresh = header & ~c.link_reported;
    bool print = false;
    if (fresh) {
        print = true;
        if (c.link_reported == 0)
            c.link_first_report_us = now;
        if (header & ~0x20067u)
            c.link_reported |= header;
    } else if (now - c.link_first_report_us > 3600000000ull) {
        print = true;
        c.link_first_report_us = now;
        c.link_reported = 0;
    }
    if (!print)
        return;
    if (header & 0x20000)
        ctrl_print(ctrl_error, "%s: PCIe fatal link error detected - interrupt val[0]: %8.8x\n", nd->name, header);
    else
        ctrl_print(ctrl_info, "%s: PCIe non-fatal link error detected - interrupt val[0]: %8.8x\n", nd->name, header);
    static const struct {
        std::uint32_t bit;
        const char* text;
    } lines[] = {
        {0x10000, "PCIe link error. Loss of PLL lock, loss of GTP lock, malformed TLP, internal overflow in PCIe core"},
        {0x100, "PCIe link symbol unlock detected!"},
        {0x400, "PCIe link disparity detected!"},
        {0x200, "PCIe link 8B 10B detected!"},
        {0x800, "PCIe link TLP replay detected!"},
        {0x1000, "PCIe link TLP NAK detected!"},
    };
    for (const auto& line : lines)
        if (header & line.bit)
            ctrl_print(ctrl_error, "%s:    * %s\n", nd->name, line.text);
    if (!(header & 0x71F00))
        ctrl_print(ctrl_error, "%s:    * Unknown PCIe link error detected!\n", nd->name);
    ctrl_print(ctrl_error, "%s:   * PCIE Link Status: 0x%08x. Total PCIe interrupt recieved: %llu\n", nd->name,
               ctrl_reg_read(nd->regs, 0x1400), static_cast<unsigned long long>(total));
}

void parity(nand_dev* nd, const char* text, std::uint32_t header)
{
    ctrl_print(ctrl_error, "%s: %s - completion: %8.8x\n", nd->name, text, header);
    ctrl_reg_write(nd->regs, 0x1380, 0);
    ctrl_reg_write(nd->regs, 0x1388, 0);
    channel_fail_ex(nd, true, 2);
}

// Queue status of queue `q`: per-pad status bytes, failed pads collected.
void queue_status(intr_ring* r, std::uint32_t header, unsigned q, std::uint32_t* consumed)
{
    nand_dev* nd = r->nd;
    if (header & (1u << 29)) {
        if (take_payload(r, header, 4, 256, nullptr, consumed))
            channel_fail_ex(nd, true, 0x800000);
        return;
    }
    unsigned pads = nd->mid.pads_per_bank ? nd->mid.pads_per_bank : 1;
    unsigned columns = 2;
    unsigned words = ((pads + 3) / 4) * 2 + 1;
    std::uint32_t payload[32] = {};
    if (words > 32 || !take_payload(r, header, words, 256, payload, consumed))
        return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload + 1);
    unsigned row = (pads + 3) & ~3u;
    std::uint64_t failed[8] = {};
    bool any = false;
    for (unsigned i = 0; i < columns; ++i) {
        for (unsigned j = 0; j < pads; ++j) {
            std::uint8_t status = bytes[i * row + j];
            if ((((status & ~nd->expected_pad_status) + 64) & 0xDF) == 0)
                continue;
            unsigned bit = j + i * pads + q * pads * columns;
            if (bit >= 480)
                continue;  // beyond the configured queues: not recorded
            failed[bit / 64] |= 1ull << (bit % 64);
            any = true;
        }
    }
    if (!any)
        return;
    if (nd->channel_flags.load() & 0x800000) {
        for (int i = 0; i < 8; ++i)
            nd->bad_pads[i] |= failed[i];
        return;
    }
    // The erase in flight that carries the record's tag takes the failure;
    // with no such request nothing can take it over.
    if (request_record_pads_failed(nd, payload[0] & 0xFFFF, failed))
        return;
    if (!(header & (1u << 30)))
        channel_fail(nd, 0);
}

// Handles one record; returns the handler's result bits.
int dispatch(intr_ring* r, std::uint32_t header, std::uint32_t* consumed)
{
    nand_dev* nd = r->nd;
    unsigned kind = header & 0xFF;
    unsigned queues = nd->hardware_queues ? nd->hardware_queues : 1;
    if (kind == bank_done_kind) {
        bank_done_report(nd, header);  // a bank's command count (bank_cmd.h)
        return request_record_bank_done(nd);
    }
    // Request completions and page-programmed reports (request_issue.h); a
    // tag that names no request in flight is dropped there.
    if (kind == record_short_completion)
        return request_record_short(nd, header);
    if (kind == record_page_programmed)
        return request_record_programmed(nd, (header >> 8) & 0xF, header >> 12, nullptr);
    if (kind == record_program_failed) {
        std::uint32_t map[15];
        if (!take_payload(r, header, 15, 0x800000, map, consumed))
            return 1;
        return request_record_program_failed(nd, (header >> 8) & 0xF, header >> 12, map);
    }
    if (kind == 0x2D) {
        if (!(header & 0x80000000))
            nd->counters.pipeline_credit = (header >> 8) & 0xFFFF;
        return 5;
    }
    if (kind >= 0x20 && kind < 0x20 + queues) {
        r->credits[kind - 0x20] = header >> 8;
        return 5;
    }
    if (kind == record_detailed_completion) {
        unsigned pads = nd->mid.pads_per_bank ? nd->mid.pads_per_bank : 1;
        std::uint32_t payload[2 + 32] = {};
        if (pads > 32) {
            take_payload(r, header, pads + 2, 1024, nullptr, consumed);
            return 1;
        }
        if (!take_payload(r, header, pads + 2, 1024, payload, consumed))
            return 1;
        return request_record_detailed(nd, payload, pads);
    }
    if (kind == 8) {
        std::uint32_t count = slot(r, r->read);
        if (count == ring_empty || count == 0 || count > 1024) {
            ctrl_print(ctrl_error, "%s: Failed to get completion record size %4u cr=0x%08x\n", nd->name, 0u, header);
            channel_fail_ex(nd, true, 0x2000000);
            return 1;
        }
        std::uint32_t words[1024];
        if (!take_payload(r, header, count, 0x2000000, words, consumed))
            return 1;
        if (nd->internal_mode) {
            // A reply without data needs no buffer.
            if (count == 1 || (nd->internal_buffer && nd->internal_words >= count - 1)) {
                if (count > 1)
                    std::memcpy(nd->internal_buffer, words + 1, (count - 1) * 4);
                nd->internal_result = 0;
            } else {
                nd->internal_result = -EIO;
            }
            // The waiter owns the reply fields again once it sees the flag.
            nd->internal_mode = false;
            nd->internal_arrived = true;
            return 5;
        }
        channel_fail(nd, 0x2000000);  // data for a request that is not in flight
        return 1;
    }
    switch (kind) {
    case 15: case 45: case 48: case 49: case 91:
        improperly_handled(nd, header);
        return 1;
    case 44: case 104: case 170: case 187: {
        // Tag checks and correction events are attributed with the request
        // records of the pipeline; without it they are consumed and shown.
        std::uint32_t words = kind == 44 ? 6 : 2;
        std::uint32_t reason = kind == 44 ? 512 : kind == 104 ? 0x800000 : 128;
        std::uint32_t payload[6] = {};
        if (!take_payload(r, header, words, reason, payload, consumed))
            return 1;
        // An uncorrectable sector of a read in flight fails that read.
        if (kind == 170 && request_record_uncorrectable(nd, payload))
            return 1;
        if (kind == 44 && request_record_mismatch(nd, payload))
            return 1;
        improperly_handled(nd, header);
        return 1;
    }
    case 92: parity(nd, "Write Path Parity Error Detected", header); return 1;
    case 93:
        ctrl_print(ctrl_error, "%s: Read Path Parity Error Detected - completion: %8.8x\n", nd->name, header);
        channel_fail_ex(nd, true, 4);
        return 1;
    case 94:
        powercut_check(nd, header, true);  // the controller's alarms (power_alarm.h)
        return 1;
    case 95:
        intr_mask_set(nd, 0x2000000);
        ctrl_print(ctrl_error, "%s: Nand DCM lost lock....DCM Lock = %d\n", nd->name,
                   (ctrl_reg_read(nd->regs, 0x2204) & 0x80000000) ? 1 : 0);
        ctrl_delay_us(10000);
        channel_fail_ex(nd, true, 8);
        return 1;
    case 96:
        ctrl_print(ctrl_error, "%s: %s\n", nd->name, "Poison Pkt detected from host...channel shutdown");
        ctrl_delay_us(10000);
        channel_fail_ex(nd, true, 16);
        return 1;
    case 97:
        ctrl_print(ctrl_error, "%s: Lost PCIE BAR mapping...channel shutdown\n", nd->name);
        ctrl_delay_us(10000);
        channel_fail_ex(nd, true, 32);
        return 1;
    case 98:
        return 1;
    case 99: {
        const char* text;
        if (header < 0x100000) {
            ctrl_reg_write(nd->regs, 0x1380, 0);
            ctrl_reg_write(nd->regs, 0x1388, 0);
            channel_fail_ex(nd, true, 2);
            text = "Write Path Page Buffer Parity Error Detected";
        } else {
            nd->counters.single_bit.fetch_add(1);
            ctrl_reg_write(nd->regs, 0x1080, 1);
            text = "Single Bit Event Upset Error Detected";
        }
        ctrl_print(ctrl_error, "%s: %s - interrupt: %8.8x\n", nd->name, text, header);
        return 1;
    }
    case 100: {
        const char* text;
        if (header & (1u << 10)) {
            intr_mask_set(nd, 0x8000000);
            nd->counters.multi_bit.fetch_add(1);
            text = "Multi Bit Event Upset Error Detected";
        } else if (header & (1u << 9)) {
            nd->counters.fatal.fetch_add(1);
            text = "SEU Fatal Error Detected";
        } else {
            nd->counters.single_bit.fetch_add(1);
            text = "Single Bit Event Upset Error Detected";
        }
        ctrl_print(ctrl_error, "%s: %s - interrupt: %8.8x\n", nd->name, text, header);
        ctrl_reg_write(nd->regs, 0x1080, 1);
        return 1;
    }
    case 102: take_payload(r, header, 31, 0, nullptr, consumed); return 1;
    case 103: link_error_report(nd, header); return 1;
    case 204:
        if (take_payload(r, header, 2, 0x1000000, nullptr, consumed)) {
            ctrl_print(ctrl_error, "%s: Validator has caught an apparent decode error.\n", nd->name);
            channel_fail_ex(nd, true, 0x1000000);
        }
        return 1;
    case 221: take_payload(r, header, 3, 128, nullptr, consumed); return 1;
    case 224: parity(nd, "Encoder Parity Error Detected", header); return 1;
    default: break;
    }
    if (kind >= 16 && kind <= 31) {
        unsigned q = kind - 16;
        if (q >= queues)
            unknown_kind(r, header);  // its payload is still consumed, so the ring stays in step
        queue_status(r, header, q, consumed);
        return 1;
    }
    if (kind >= 32 && kind <= 39) {
        improperly_handled(nd, header);
        return 1;
    }
    unknown_kind(r, header);
    return 1;
}

}  // namespace

int intr_ring_alloc(nand_dev* nd)
{
    constexpr std::size_t ring_bytes = ring_slots * 4;
    for (unsigned q = 0; q < nd->hardware_queues && q < 16; ++q) {
        std::uint64_t bus = 0;
        void* ring = qvo::kernel::dma_common_buffer_alloc(ring_bytes, &bus);
        if (!ring) {
            ctrl_print(ctrl_info, "Alloc contig buffer of size %d failed", static_cast<int>(ring_bytes));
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

void intr_ring_free(nand_dev* nd)
{
    for (auto& record : nd->intr) {
        record.base = nullptr;
        record.bus = 0;
    }
    for (void* ring : nd->rings)
        qvo::kernel::dma_common_buffer_free(ring);
    nd->rings.clear();
}

int intr_ring_drain(intr_ring* r)
{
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
        if (header == ring_empty)
            break;
        r->read = (r->read + 1) & mask;
        std::uint32_t consumed = 1;
        combined |= dispatch(r, header, &consumed);
        count += consumed;
        if (count >= 0x20000) {
            ctrl_queue_write(nd->regs, r->queue, queue_consumed, count | 0x80000000);
            count = 0;
        }
    }
    if (combined & 6) {
        std::lock_guard lock(r->lock);
        r->flags.fetch_and(~ring_unmasked);
        ctrl_queue_write(nd->regs, r->queue, queue_consumed, count | 0x80000000);
    } else {
        ctrl_queue_write(nd->regs, r->queue, queue_consumed, count);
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

void intr_ring_rearm(intr_ring* r)
{
    std::lock_guard lock(r->lock);
    ctrl_queue_write(r->nd->regs, r->queue, queue_consumed, 0);
    r->flags.fetch_or(ring_unmasked);
}

int intr_ring_poll_all(nand_dev* nd)
{
    {
        std::lock_guard lock(nd->poll_lock);
        if (nd->polling) {
            ++nd->idle_polls;
            return 1;
        }
        nd->polling = true;
    }
    if (nand_issue* is = nand_issue_find(nd))
        is->stats.polls.fetch_add(1);
    bool work = false;
    for (auto& ring : nd->intr) {
        if (!ring.base)
            continue;
        ring.flags.fetch_or(ring_again);
        if (intr_ring_drain(&ring) != 0)
            work = true;
    }
    std::lock_guard lock(nd->poll_lock);
    nd->polling = false;
    if (work) {
        nd->idle_polls = 0;
    } else if (++nd->idle_polls % 1024 == 0) {
        unsigned queues = nd->queues_in_use ? nd->queues_in_use : 1;
        for (unsigned q = 0; q < queues; ++q)
            ctrl_queue_write(nd->regs, q, 0x64, 1);
    }
    return work ? 1 : 0;
}

bool intr_rings_pending(nand_dev* nd)
{
    intr_ring_poll_all(nd);
    for (auto& ring : nd->intr)
        if (ring.base && slot(&ring, ring.read) != ring_empty)
            return true;
    return false;
}

void intr_mask_set(nand_dev* nd, std::uint32_t bits)
{
    std::lock_guard lock(nd->mask_lock);
    ctrl_reg_set_bits(nd->regs, 0x2004, bits);
}

void intr_mask_clear(nand_dev* nd, std::uint32_t bits)
{
    std::lock_guard lock(nd->mask_lock);
    ctrl_reg_clear_bits(nd->regs, 0x2004, bits);
}

}  // namespace qvo::driver
