// NAND command encoding: the streams of register writes that make the
// controller erase, program, read and order NAND pages.
//
// Queue entry (8 bytes, little-endian): u32 value, u32 register address
// counted from the start of the controller's memory window (controller
// registers at 0x8000 + offset). NAND address and column bytes go one byte
// per entry, the byte repeated in all four lanes (byte × 0x01010101).
//
// Command registers (offsets in the controller register window):
//   0x000 program: data bytes / ECC sector bytes   0x008 data-pad mask
//   0x00C program: parity pad                      0x018/0x01C level bytes
//   0x03C/0x040 read lengths (ECC sectors), planes 0/1
//   0x044/0x048 pad masks, second and first        0x09C + 32 b: bank b lane
//   0x18C bank doorbell   0x190 queue tag (tag | 0x1000000)
//   0x194 program doorbell   0x198/0x19C program transfer units, planes 0/1
//   0x1B8/0x1BC program pad masks, planes 1/0
//   0x1C0..0x1C8 plane 0 row bytes, 0x1CC..0x1D4 plane 1 row bytes
//   0x1FC rebuild code   0x204 transfer piece   0x208 tag word
//   0x20C command end
// Doorbell word (0x18C): bits 28-31 bank, bit 27 partial-stripe read hint,
// bit 21 tagged, bits 5-9 first pad of a read, bit 4 report, bits 0-3 code.
// Codes: 0 read, 2 bank reset, 3 single-plane erase, 5 two-plane read,
// 7 two-plane erase, 8 raw read, 9 read after a temporary level, 0xA
// feature write, 0xB barrier, 0xD read-level set. Erase, reset and feature
// write always report; the others report on every 4,096th issue to the bank.
// Program doorbell (0x194): bank << 28 | code | 0x10; codes 1 (single
// plane), 0xE (raw single plane), 0x16 written whole (two planes).
//
// Media address (u64): erase block in bits 0-15, stripe page q in bits
// 16-31 (bank = q mod banks, page in the block = q >> log2 banks), byte
// offset in bits 32-63.
//
// Thread safety: every builder appends under the command-queue lock
// (`nand_dev::command_lock`), held by the caller for the whole stream of one
// command; none waits or allocates. None returns a result unless said.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_cmd_state.h"

namespace qvo::driver {

struct nand_dev;

// Register offsets the encoders write (controller register window).
enum nand_cmd_reg : std::uint32_t {
    ncr_program_units = 0x000,
    ncr_program_data_pads = 0x008,
    ncr_program_parity_pad = 0x00C,
    ncr_level_select = 0x018,
    ncr_level_byte = 0x01C,
    ncr_read_length_0 = 0x03C,
    ncr_read_length_1 = 0x040,
    ncr_pad_mask_2 = 0x044,
    ncr_pad_mask = 0x048,
    ncr_bank_lane = 0x09C,  // + 32 × bank
    ncr_doorbell = 0x18C,
    ncr_queue_tag = 0x190,
    ncr_program_doorbell = 0x194,
    ncr_program_size_0 = 0x198,
    ncr_program_size_1 = 0x19C,
    ncr_program_mask_1 = 0x1B8,
    ncr_program_mask_0 = 0x1BC,
    ncr_program_row_0 = 0x1C0,  // 3 bytes, 4 apart
    ncr_program_row_1 = 0x1CC,
    ncr_rebuild = 0x1FC,
    ncr_transfer_piece = 0x204,
    ncr_tag_word = 0x208,
    ncr_command_end = 0x20C,
};

inline constexpr std::uint32_t nand_window_base = 0x8000;  // registers in the memory window

// Request flag bits the encoders read.
inline constexpr std::uint64_t nrf_all_pads = 1ull << 9;
inline constexpr std::uint64_t nrf_rebuild = 1ull << 16;
inline constexpr std::uint64_t nrf_codeword_status = 1ull << 17;
inline constexpr std::uint64_t nrf_raw = 1ull << 20;
inline constexpr std::uint64_t nrf_custom_levels = 1ull << 23;
inline constexpr std::uint64_t nrf_no_partial_hint = 1ull << 27;
inline constexpr std::uint64_t nrf_piece_per_row = 1ull << 29;

// Transfer record: what the completion path needs to find a command's data.
// Media address with the offset moved back over the codewords a rebuild
// read fetches before the wanted range.
struct nand_xfer_record {
    std::uint32_t zero[2];
    std::uint64_t media_address;
    std::uint32_t codewords;
    std::uint32_t codewords_before;
    std::uint32_t codewords_after;
    std::uint32_t reserved;
    std::uint32_t pad_mask;
    std::uint32_t unused;
};
static_assert(sizeof(nand_xfer_record) == 40);

inline constexpr unsigned nand_xfer_max = 16;  // records one request can carry

// The part of a NAND request the encoders read and write. The request
// record embeds one; the builders never touch the rest of the request.
struct nand_cmd_request {
    std::uint64_t flags = 0;         // request flag word (nrf_*)
    std::uint16_t tag = 0;           // 15-bit request tag
    std::uint8_t hw_queue = 0;       // the hardware queue it goes to
    std::uint8_t record_count = 0;   // transfer records filled
    std::uint16_t status_pieces = 0; // pieces with per-codeword status
    std::uint16_t level_outcomes[3] = {};  // reads with no, temporary, persistent level change
    std::int32_t skipped_pad[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // per bank; -1 none
    nand_xfer_record records[nand_xfer_max] = {};
    // Whole-stripe read: the stripe and rows to read, and the media address
    // and sector count the builder records for it.
    std::uint16_t stripe_block = 0;
    std::uint16_t stripe_page = 0;
    std::uint8_t stripe_plane = 0;
    std::uint8_t stripe_bank = 0;
    std::uint16_t stripe_first_row = 0;
    std::uint16_t stripe_rows = 0;
    std::uint64_t media_address = 0;
    std::uint32_t sector_count = 0;
};

// One bank's pads in one erase block (the erase block's per-bank layout).
struct nand_cmd_bank {
    std::uint32_t mask;          // good pads
    std::uint32_t use_mask;      // data pads: good pads without the parity pad
    std::uint32_t use_pads;      // pads in use_mask
    std::uint32_t parity_pad;    // all ones: none
    std::uint32_t plane_bytes[2];  // raw bytes of the bank page in plane 0 and plane 1
};

// What the encoders need of one erase block. `media_state` and `last_page`
// are moved on by a page program (either may be null).
struct nand_cmd_block {
    std::uint32_t number = 0;
    const nand_cmd_bank* banks = nullptr;  // one per bank
    std::int8_t* media_state = nullptr;
    std::uint32_t* last_page = nullptr;
};

// The mask of pads 0 to `pads` - 1.
inline constexpr std::uint32_t nand_pads_mask(std::uint32_t pads)
{
    return pads >= 32 ? 0xFFFFFFFFu : (1u << pads) - 1;
}

inline constexpr std::uint64_t nand_media_address(std::uint32_t block, std::uint32_t stripe_page,
                                                  std::uint32_t offset)
{
    return (block & 0xFFFFull) | (stripe_page & 0xFFFFull) << 16 | static_cast<std::uint64_t>(offset) << 32;
}

// Sets up the encoder for a configured channel: the queue's owner, the
// geometry, counters and barrier bank back to 0.
void nand_cmd_configure(nand_dev* nd, const nand_cmd_geometry& geo);

// One entry at the write index: {value, 0x8000 + reg}; the index moves on
// modulo the capacity and the free-entry credit drops by one.
// REQUIRES: nand_cmd_configure has given the queue its owner (a queue
// without one takes nothing).
void hw_cmd_append(hw_cmd_queue* q, std::uint32_t value, std::uint32_t reg);

// The row address of erase block `block`, plane, bank and stripe page.
std::uint32_t nand_row_address(const nand_dev* nd, std::uint32_t block, unsigned plane, unsigned bank,
                               std::uint32_t stripe_page);
// Three byte-lane entries (low byte first) of `row` to register `reg`,
// `reg` + `step`, `reg` + 2 `step`.
void row_address_entries(hw_cmd_queue* q, std::uint32_t row, std::uint32_t reg, std::uint32_t step);

// Counts the issue to `bank`, adds the queue tag entry in multi-queue mode,
// appends the doorbell (bit 4 on every 4,096th issue).
void cmd_doorbell(hw_cmd_queue* q, const nand_cmd_request* request, unsigned bank, std::uint32_t code);
// Counts the issue, remembers the doorbell's index, appends the doorbell and
// the request's tag word.
void cmd_doorbell_tagged(hw_cmd_queue* q, const nand_cmd_request* request, unsigned bank, std::uint32_t code);
void cmd_program_doorbell(nand_dev* nd, unsigned bank, std::uint32_t code);
// A barrier on the next bank in rotation; the request gets one transfer
// record naming no erase block (0xFFFF).
void nand_barrier_command(hw_cmd_queue* q, nand_cmd_request* request);
// Ends a command; clears the partial hint (bit 27) of a doorbell more than
// 32 entries back.
void nand_command_end(hw_cmd_queue* q);
// Erase of `block` on every bank (all pads with request flag bit 9).
void nand_erase_commands(hw_cmd_queue* q, nand_dev* nd, const nand_cmd_request* request,
                         const nand_cmd_block& block);
// Program of stripe page `stripe_page` of `block`; `raw` for a raw write.
// Unless raw, the block's last page and media state move on.
void nand_program_commands(nand_dev* nd, const nand_cmd_block& block, std::uint32_t stripe_page, bool raw);
// The program set-up entries; `plane_sizes` gets the bytes per plane.
void program_setup_entries(hw_cmd_queue* q, nand_dev* nd, const nand_cmd_block& block, std::uint32_t stripe_page,
                           std::uint32_t plane_sizes[2]);
// Pad mask to 0x48 and 0x44: every pad with `all_pads`, else the bank's good pads.
void pad_mask_entries(hw_cmd_queue* q, nand_dev* nd, const nand_cmd_block& block, unsigned bank, bool all_pads);
// Two byte-lane entries of `value` to the bank's lane, low byte first.
void column_bytes(hw_cmd_queue* q, unsigned bank, std::uint32_t value);
// `pieces` transfer-piece entries, the next transfer record, and the
// rebuild code entry when not 0.
void transfer_record_add(nand_dev* nd, nand_cmd_request* request, std::uint32_t bytes, unsigned pieces,
                         std::uint64_t media_address, std::uint32_t rebuild_code, std::uint32_t codewords_before,
                         std::uint32_t codewords_after, std::uint32_t pad_mask);

}  // namespace qvo::driver
