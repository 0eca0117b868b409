// The records of the completion record rings by kind (the header's bits
// 0-7), and their dispatch: one handler per kind, looked up in a constant
// table. A handler consumes the record's payload and returns the drain's
// result bits: 1 handled, 5 handled with completed requests for the
// channel worker to finish.
//
// Records about requests (completions, programmed pages, pad failures of a
// request, uncorrectable sectors, label mismatches) go to the pipeline
// through its operations (pipeline_ops.h); the rest (replies of management
// commands, credits, queue status, alarms, parity and upset errors, link
// errors) are the controller's and handled here.
//
// Thread safety: called by the ring's one drainer at a time.
#pragma once

#include <cstdint>

#include "driver/ctrl/channel_config.h"
#include "driver/ctrl/intr_ring.h"

namespace qvo::driver {

enum ring_record_kind : std::uint8_t {
    record_reply = 8,                // the reply of a direct management command
    record_queue_status_first = 16,  // status of hardware queue kind - 16
    record_queue_status_last = 31,
    record_queue_credit_first = 32,  // credit of hardware queue kind - 32
    record_queue_credit_last = 47,
    record_label_mismatch = 44,  // a read found another packet label
    record_pipeline_credit = 45,
    record_detailed_completion = 48,
    record_bank_done = bank_done_kind,
    record_page_programmed = 80,
    record_program_failed = 81,
    record_short_completion = 91,
    record_write_parity = 92,
    record_read_parity = 93,
    record_power_alarm = 94,
    record_nand_clock_unlocked = 95,
    record_poisoned_packet = 96,
    record_bar_lost = 97,
    record_ignored = 98,
    record_page_buffer_parity = 99,  // or a single-bit upset
    record_upset = 100,
    record_long_report = 102,
    record_link_error = 103,
    record_correction_event = 104,
    record_uncorrectable_sector = 170,
    record_correction_note = 187,
    record_decode_validator = 204,
    record_short_report = 221,
    record_encoder_parity = 224,
};

// Handles one record whose header the drain took; returns the result bits.
int ring_record_dispatch(intr_ring* ring, std::uint32_t header, std::uint32_t* consumed);

}  // namespace qvo::driver
