#include "driver/ctrl/ring_records.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "driver/ctrl/bank_cmd.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ctrl/pipeline_ops.h"
#include "driver/ctrl/power_alarm.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

namespace {

using record_handler = int (*)(intr_ring* r, std::uint32_t header, std::uint32_t* consumed);

void improperly_handled(nand_dev* nd, std::uint32_t header) {
    ctrl_print(ctrl_error, "%s: Improperly handled interrupt: %8.8x\n", nd->name, header);
}

void unknown_kind(intr_ring* r, std::uint32_t header) {
    nand_dev* nd = r->nd;
    nd->counters.unknown.fetch_add(1);
    ctrl_print(ctrl_error, "%s: unknown interrupt (q=%d): val[0]: %8.8x\n", nd->name,
               static_cast<int>(r->queue), header);
    channel_fail(nd, 0x40000);
    std::uint32_t status = ctrl_reg_read(nd->regs, reg_interrupt_status);
    ctrl_print(ctrl_error,
               "%s: intr_status: pending: %d ovr: %d undr: %d full: %d empty: %d bytes: %d\n",
               nd->name, static_cast<int>(status & 1), static_cast<int>((status >> 1) & 0xF),
               static_cast<int>((status >> 5) & 0xF), static_cast<int>((status >> 9) & 1),
               static_cast<int>((status >> 10) & 1), static_cast<int>(status >> 16));
}

void link_error_report(nand_dev* nd, std::uint32_t header) {
    intr_counters& c = nd->counters;
    std::uint64_t total = c.link_interrupts.fetch_add(1) + 1;
    std::uint64_t now = qvo::kernel::clock_us();
    std::uint32_t fresh = header & ~c.link_reported;
    bool print = false;
    if (fresh) {
        print = true;
        if (c.link_reported == 0) c.link_first_report_us = now;
        if (header & ~0x20067u) c.link_reported |= header;
    } else if (now - c.link_first_report_us > 3600000000ull) {
        print = true;
        c.link_first_report_us = now;
        c.link_reported = 0;
    }
    if (!print) return;
    if (header & 0x20000)
        ctrl_print(ctrl_error, "%s: PCIe fatal link error detected - interrupt val[0]: %8.8x\n",
                   nd->name, header);
    else
        ctrl_print(ctrl_info, "%s: PCIe non-fatal link error detected - interrupt val[0]: %8.8x\n",
                   nd->name, header);
    static const struct {
        std::uint32_t bit;
        const char* text;
    } lines[] = {
        {0x10000,
         "PCIe link error. Loss of PLL lock, loss of GTP lock, malformed TLP, internal overflow in "
         "PCIe core"},
        {0x100, "PCIe link symbol unlock detected!"},
        {0x400, "PCIe link disparity detected!"},
        {0x200, "PCIe link 8B 10B detected!"},
        {0x800, "PCIe link TLP replay detected!"},
        {0x1000, "PCIe link TLP NAK detected!"},
    };
    for (const auto& line : lines)
        if (header & line.bit) ctrl_print(ctrl_error, "%s:    * %s\n", nd->name, line.text);
    if (!(header & 0x71F00))
        ctrl_print(ctrl_error, "%s:    * Unknown PCIe link error detected!\n", nd->name);
    ctrl_print(ctrl_error,
               "%s:   * PCIE Link Status: 0x%08x. Total PCIe interrupt recieved: %llu\n", nd->name,
               ctrl_reg_read(nd->regs, reg_link_state), static_cast<unsigned long long>(total));
}

void parity(nand_dev* nd, const char* text, std::uint32_t header) {
    ctrl_print(ctrl_error, "%s: %s - completion: %8.8x\n", nd->name, text, header);
    ctrl_reg_write(nd->regs, reg_powercut_mask, 0);
    ctrl_reg_write(nd->regs, reg_powercut_enable, 0);
    channel_fail_ex(nd, true, 2);
}

// Queue status of queue `q`: per-pad status bytes, failed pads collected.
void queue_status(intr_ring* r, std::uint32_t header, unsigned q, std::uint32_t* consumed) {
    nand_dev* nd = r->nd;
    if (header & (1u << 29)) {
        if (intr_ring_take_payload(r, header, 4, 256, nullptr, consumed))
            channel_fail_ex(nd, true, 0x800000);
        return;
    }
    unsigned pads = nd->mid.pads_per_bank ? nd->mid.pads_per_bank : 1;
    unsigned columns = 2;
    unsigned words = ((pads + 3) / 4) * 2 + 1;
    std::uint32_t payload[32] = {};
    if (words > 32 || !intr_ring_take_payload(r, header, words, 256, payload, consumed)) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload + 1);
    unsigned row = (pads + 3) & ~3u;
    std::uint64_t failed[8] = {};
    bool any = false;
    for (unsigned i = 0; i < columns; ++i) {
        for (unsigned j = 0; j < pads; ++j) {
            std::uint8_t status = bytes[i * row + j];
            if ((((status & ~nd->expected_pad_status) + 64) & 0xDF) == 0) continue;
            unsigned bit = j + i * pads + q * pads * columns;
            if (bit >= 480) continue;  // beyond the configured queues: not recorded
            failed[bit / 64] |= 1ull << (bit % 64);
            any = true;
        }
    }
    if (!any) return;
    if (nd->channel_flags.load() & 0x800000) {
        for (int i = 0; i < 8; ++i) nd->bad_pads[i] |= failed[i];
        return;
    }
    // The erase in flight that carries the record's tag takes the failure;
    // with no such request nothing can take it over.
    if (channel_work_current().record_pads_failed(nd, payload[0] & 0xFFFF, failed)) return;
    if (!(header & (1u << 30))) channel_fail(nd, 0);
}

// The handlers, one per kind (or range of kinds) of the table below.

int unknown_record(intr_ring* r, std::uint32_t header, std::uint32_t*) {
    unknown_kind(r, header);
    return 1;
}

int improper_record(intr_ring* r, std::uint32_t header, std::uint32_t*) {
    improperly_handled(r->nd, header);
    return 1;
}

int ignored_record(intr_ring*, std::uint32_t, std::uint32_t*) {
    return 1;
}

int bank_done(intr_ring* r, std::uint32_t header, std::uint32_t*) {
    bank_done_report(r->nd, header);  // a bank's command count (bank_cmd.h)
    return channel_work_current().record_bank_done(r->nd);
}

// Request completions and page-programmed reports; a tag that names no
// request in flight is dropped by the pipeline.
int short_completion(intr_ring* r, std::uint32_t header, std::uint32_t*) {
    return channel_work_current().record_short(r->nd, header);
}

int page_programmed(intr_ring* r, std::uint32_t header, std::uint32_t*) {
    return channel_work_current().record_programmed(r->nd, (header >> 8) & 0xF, header >> 12,
                                                    nullptr);
}

int program_failed(intr_ring* r, std::uint32_t header, std::uint32_t* consumed) {
    std::uint32_t map[15];
    if (!intr_ring_take_payload(r, header, 15, 0x800000, map, consumed)) return 1;
    return channel_work_current().record_program_failed(r->nd, (header >> 8) & 0xF, header >> 12,
                                                        map);
}

int pipeline_credit(intr_ring* r, std::uint32_t header, std::uint32_t*) {
    if (!(header & 0x80000000)) r->nd->counters.pipeline_credit = (header >> 8) & 0xFFFF;
    return 5;
}

int detailed_completion(intr_ring* r, std::uint32_t header, std::uint32_t* consumed) {
    nand_dev* nd = r->nd;
    unsigned pads = nd->mid.pads_per_bank ? nd->mid.pads_per_bank : 1;
    std::uint32_t payload[2 + 32] = {};
    if (pads > 32) {
        intr_ring_take_payload(r, header, pads + 2, 1024, nullptr, consumed);
        return 1;
    }
    if (!intr_ring_take_payload(r, header, pads + 2, 1024, payload, consumed)) return 1;
    return channel_work_current().record_detailed(nd, payload, pads);
}

int reply(intr_ring* r, std::uint32_t header, std::uint32_t* consumed) {
    nand_dev* nd = r->nd;
    std::uint32_t count = intr_ring_peek(*r);
    if (count == ring_empty || count == 0 || count > 1024) {
        ctrl_print(ctrl_error, "%s: Failed to get completion record size %4u cr=0x%08x\n", nd->name,
                   0u, header);
        channel_fail_ex(nd, true, 0x2000000);
        return 1;
    }
    std::uint32_t words[1024];
    if (!intr_ring_take_payload(r, header, count, 0x2000000, words, consumed)) return 1;
    if (nd->internal_mode) {
        // A reply without data needs no buffer.
        if (count == 1 || (nd->internal_buffer && nd->internal_words >= count - 1)) {
            if (count > 1) std::memcpy(nd->internal_buffer, words + 1, (count - 1) * 4);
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

// Tag checks and correction events are attributed with the request records
// of the pipeline; without it they are consumed and shown.
int request_event(intr_ring* r, std::uint32_t header, std::uint32_t* consumed) {
    nand_dev* nd = r->nd;
    const unsigned kind = header & 0xFF;
    std::uint32_t words = kind == record_label_mismatch ? 6 : 2;
    std::uint32_t reason = kind == record_label_mismatch     ? 512
                           : kind == record_correction_event ? 0x800000
                                                             : 128;
    std::uint32_t payload[6] = {};
    if (!intr_ring_take_payload(r, header, words, reason, payload, consumed)) return 1;
    // An uncorrectable sector of a read in flight fails that read.
    if (kind == record_uncorrectable_sector &&
        channel_work_current().record_uncorrectable(nd, payload))
        return 1;
    if (kind == record_label_mismatch && channel_work_current().record_mismatch(nd, payload))
        return 1;
    improperly_handled(nd, header);
    return 1;
}

// Kinds 32-47: the credit of a hardware queue the card has; past its
// queues, kind 44 is a label mismatch, 32-39 are not expected and the rest
// unknown.
int queue_credit(intr_ring* r, std::uint32_t header, std::uint32_t* consumed) {
    const unsigned kind = header & 0xFF;
    const unsigned queues = r->nd->hardware_queues ? r->nd->hardware_queues : 1;
    if (kind - record_queue_credit_first < queues) {
        r->credits[kind - record_queue_credit_first] = header >> 8;
        return 5;
    }
    if (kind == record_label_mismatch) return request_event(r, header, consumed);
    if (kind <= 39) return improper_record(r, header, consumed);
    return unknown_record(r, header, consumed);
}

int queue_status_record(intr_ring* r, std::uint32_t header, std::uint32_t* consumed) {
    const unsigned q = (header & 0xFF) - record_queue_status_first;
    const unsigned queues = r->nd->hardware_queues ? r->nd->hardware_queues : 1;
    if (q >= queues)
        unknown_kind(r, header);  // its payload is still consumed, so the ring stays in step
    queue_status(r, header, q, consumed);
    return 1;
}

int write_parity(intr_ring* r, std::uint32_t header, std::uint32_t*) {
    parity(r->nd, "Write Path Parity Error Detected", header);
    return 1;
}

int encoder_parity(intr_ring* r, std::uint32_t header, std::uint32_t*) {
    parity(r->nd, "Encoder Parity Error Detected", header);
    return 1;
}

int read_parity(intr_ring* r, std::uint32_t header, std::uint32_t*) {
    ctrl_print(ctrl_error, "%s: Read Path Parity Error Detected - completion: %8.8x\n", r->nd->name,
               header);
    channel_fail_ex(r->nd, true, 4);
    return 1;
}

int power_alarm(intr_ring* r, std::uint32_t header, std::uint32_t*) {
    powercut_check(r->nd, header, true);  // the controller's alarms (power_alarm.h)
    return 1;
}

int nand_clock_unlocked(intr_ring* r, std::uint32_t, std::uint32_t*) {
    nand_dev* nd = r->nd;
    intr_mask_set(nd, 0x2000000);
    ctrl_print(ctrl_error, "%s: Nand DCM lost lock....DCM Lock = %d\n", nd->name,
               (ctrl_reg_read(nd->regs, reg_power_status) & nand_clock_locked) ? 1 : 0);
    ctrl_delay_us(10000);
    channel_fail_ex(nd, true, 8);
    return 1;
}

int poisoned_packet(intr_ring* r, std::uint32_t, std::uint32_t*) {
    ctrl_print(ctrl_error, "%s: %s\n", r->nd->name,
               "Poison Pkt detected from host...channel shutdown");
    ctrl_delay_us(10000);
    channel_fail_ex(r->nd, true, 16);
    return 1;
}

int bar_lost(intr_ring* r, std::uint32_t, std::uint32_t*) {
    ctrl_print(ctrl_error, "%s: Lost PCIE BAR mapping...channel shutdown\n", r->nd->name);
    ctrl_delay_us(10000);
    channel_fail_ex(r->nd, true, 32);
    return 1;
}

int page_buffer_parity(intr_ring* r, std::uint32_t header, std::uint32_t*) {
    nand_dev* nd = r->nd;
    const char* text;
    if (header < 0x100000) {
        ctrl_reg_write(nd->regs, reg_powercut_mask, 0);
        ctrl_reg_write(nd->regs, reg_powercut_enable, 0);
        channel_fail_ex(nd, true, 2);
        text = "Write Path Page Buffer Parity Error Detected";
    } else {
        nd->counters.single_bit.fetch_add(1);
        ctrl_reg_write(nd->regs, reg_upset_clear, 1);
        text = "Single Bit Event Upset Error Detected";
    }
    ctrl_print(ctrl_error, "%s: %s - interrupt: %8.8x\n", nd->name, text, header);
    return 1;
}

int upset(intr_ring* r, std::uint32_t header, std::uint32_t*) {
    nand_dev* nd = r->nd;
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
    ctrl_reg_write(nd->regs, reg_upset_clear, 1);
    return 1;
}

int long_report(intr_ring* r, std::uint32_t header, std::uint32_t* consumed) {
    intr_ring_take_payload(r, header, 31, 0, nullptr, consumed);
    return 1;
}

int short_report(intr_ring* r, std::uint32_t header, std::uint32_t* consumed) {
    intr_ring_take_payload(r, header, 3, 128, nullptr, consumed);
    return 1;
}

int link_error(intr_ring* r, std::uint32_t header, std::uint32_t*) {
    link_error_report(r->nd, header);
    return 1;
}

int decode_validator(intr_ring* r, std::uint32_t header, std::uint32_t* consumed) {
    if (intr_ring_take_payload(r, header, 2, 0x1000000, nullptr, consumed)) {
        ctrl_print(ctrl_error, "%s: Validator has caught an apparent decode error.\n", r->nd->name);
        channel_fail_ex(r->nd, true, 0x1000000);
    }
    return 1;
}

constexpr std::array<record_handler, 256> record_table() {
    std::array<record_handler, 256> t{};
    t.fill(unknown_record);
    for (unsigned k = record_queue_status_first; k <= record_queue_status_last; ++k)
        t[k] = queue_status_record;
    for (unsigned k = record_queue_credit_first; k <= record_queue_credit_last; ++k)
        t[k] = queue_credit;
    t[record_reply] = reply;
    t[15] = t[49] = improper_record;
    t[record_pipeline_credit] = pipeline_credit;
    t[record_detailed_completion] = detailed_completion;
    t[record_bank_done] = bank_done;
    t[record_page_programmed] = page_programmed;
    t[record_program_failed] = program_failed;
    t[record_short_completion] = short_completion;
    t[record_write_parity] = write_parity;
    t[record_read_parity] = read_parity;
    t[record_power_alarm] = power_alarm;
    t[record_nand_clock_unlocked] = nand_clock_unlocked;
    t[record_poisoned_packet] = poisoned_packet;
    t[record_bar_lost] = bar_lost;
    t[record_ignored] = ignored_record;
    t[record_page_buffer_parity] = page_buffer_parity;
    t[record_upset] = upset;
    t[record_long_report] = long_report;
    t[record_link_error] = link_error;
    t[record_correction_event] = request_event;
    t[record_uncorrectable_sector] = request_event;
    t[record_correction_note] = request_event;
    t[record_decode_validator] = decode_validator;
    t[record_short_report] = short_report;
    t[record_encoder_parity] = encoder_parity;
    return t;
}

constexpr std::array<record_handler, 256> handlers = record_table();

}  // namespace

int ring_record_dispatch(intr_ring* r, std::uint32_t header, std::uint32_t* consumed) {
    return handlers[header & 0xFF](r, header, consumed);
}

}  // namespace qvo::driver
