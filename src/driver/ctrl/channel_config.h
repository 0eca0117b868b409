// What channel configuration finds and decides, kept in the `nand_dev`
// (member `config`) for every request builder and for the channel threads:
// the per-bank command counts, the channel geometry beyond the pad and page
// fields of the `nand_dev` itself, the controller's capabilities, the NAND
// timing chosen for the part, the power-cut flush state and the values the
// channel bring-up reads after configuration.
//
// Fields the `nand_dev` already carries (planes, data_pads, total_pads,
// banks, banks_per_channel, bank_engine, pages_per_block, page_size, the
// ECC codeword and page sizes, bad_pads, nand_identity) are set there and
// not repeated here.
//
// Bank completion counting: a doorbell with its report bit (0x10) makes
// the controller post one header-only record of kind `bank_done_kind`
// (bits 8-11 the bank, bits 12-31 the count of commands the bank has run,
// modulo 2^20) once the bank has run its command. The drain keeps that
// count in `bank_done[bank]`; issues are counted in the command queue's
// issue counts (`nand_dev::cmd`), by `bank_kick` and by the NAND command
// encoders alike, and `bank_wait_done` waits until the done count reaches
// the issue count it was given.
//
// Thread safety: written by channel configuration on the start-up thread
// before the channel threads run, read-only afterwards, except the banks'
// completion counts (the drain stores into `bank_done` from any thread),
// the alarm record (under `alarm_lock`, from the completion path or a
// management request) and `powercut_enabled`, which a vcap alarm turns on or
// off (a byte, read as a hint by whoever next programs the flush).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "driver/ctrl/nand_timing.h"

namespace qvo::driver {

inline constexpr std::uint32_t bank_done_kind = 0x42;

// Channel flag word bit 23: configuration in progress (and pad failures
// are collected into the bad-pad bitmap meanwhile).
inline constexpr std::uint32_t channel_flag_configuring = 1u << 23;

// The enable mask of the first `banks` banks.
inline std::uint32_t channel_bank_mask(unsigned banks) { return banks >= 32 ? 0xFFFFFFFFu : (1u << banks) - 1; }

// The card's last alarm (power_alarm.h), 24 bytes as the management
// request returns them: last kind, the kinds of the last message, its time
// (seconds since 1970), the last raw code and the alarm's code range.
struct alarm_record {
    std::uint32_t last_kind = 0;
    std::uint32_t kinds = 0;
    std::uint64_t time = 0;
    std::uint32_t last_code = 0;
    std::uint16_t range_min = 0, range_max = 0;
};
static_assert(sizeof(alarm_record) == 24);

struct channel_config {
    std::atomic<std::uint32_t> bank_done[8] = {};

    // Controller resources as reported.
    std::uint32_t reported_pads = 0;        // bits 4-11 of 0x1204
    std::uint32_t available_banks = 0;      // bits 16-31 of 0x1254
    std::uint32_t usable_banks = 0;
    std::uint32_t buffer_depth = 0;         // 0x1240
    std::uint32_t config_word = 0;          // written to 0x25D4
    std::uint8_t capability_level_1 = 0;    // capability level (bits 30-31 of 0x1204) >= 1
    std::uint8_t capability_level_2 = 0;    // ... >= 2
    std::uint8_t per_codeword_status = 0;   // the controller reports status per codeword (bit 22 of 0x1204)
    std::uint8_t eq_registers = 0;          // bit 21 of 0x1204: 0x2600... present
    std::uint8_t mark31 = 0;                // the manufacturing data's controller mark 31
    std::uint8_t calibration_support = 0;   // bit 5 of 0x1238
    std::uint8_t clock_delay_option = 0;    // bit 0 of 0x1238
    std::uint8_t flag_1238_6 = 0;           // bit 6 of 0x1238
    std::uint8_t interface_options[4] = {}; // clock programming, second, timing switching, fourth
    bool multi_queue = false;

    // Geometry.
    std::uint16_t blocks_in_range = 0;
    std::uint32_t block_range_base = 0;
    std::uint32_t blocks_per_unit = 0;
    std::uint32_t parity_pads = 1;
    std::uint32_t total_pads_rounded = 0;
    std::uint32_t total_pads_at_start = 0;
    std::uint32_t min_good_pads = 0;
    std::uint32_t programmed_total_pads = 0;  // the value of 0x203C
    std::uint32_t pad_group = 8;
    std::uint64_t stripe_bytes = 0;           // pages per stripe x page data bytes
    std::uint64_t stripe_bytes_min = 0;       // ... at the fewest good data pads
    std::uint64_t stripe_bytes_ecc = 0;       // ... x page bytes with ECC
    std::uint32_t pages_per_stripe = 0;
    std::uint32_t spare_bytes = 0;
    std::uint32_t fixed_word = 0;
    std::uint32_t ecc_alignment_bits = 0;
    std::uint32_t die_address_step = 0;
    std::uint8_t dies_per_target = 1;
    std::uint8_t row_bits = 0, page_bits = 0;
    std::uint8_t log2_banks = 3;
    std::uint8_t row_shift = 0;
    bool two_plane_active = false;
    std::uint32_t sector_size_plus8 = 0;
    std::uint32_t eq_words[5] = {};           // 0x2600, 0x2604, 0x2608, 0x260C, 0x2638
    nand_timing timing{};                     // the part's timing and geometry as identified

    // Command-queue credit counters (from the queue state word).
    std::uint32_t queue_credits[2] = {};

    // Power-cut flush and the alarms.
    std::uint8_t powercut_supported = 0;
    std::uint8_t powercut_enabled = 0;
    std::mutex alarm_lock;
    alarm_record alarm;  // guarded by alarm_lock

    // Read by the channel bring-up after configuration.
    std::uint32_t timing_words[3] = {};        // 0x2584, 0x2580, 0x2588
    std::uint32_t counter_snapshot[11] = {};   // 0x111C on
    std::uint32_t pages_4k_per_page = 0;
    std::uint32_t init_progress = 0;           // bit 0 erase blocks, bit 1 requests
};

}  // namespace qvo::driver
