// The NAND command encoder's state in the `nand_dev` (member `cmd`):
//  - `hw_cmd_queue`: the hardware command queue as the encoders see it. The
//    entry array and the write index are the `nand_dev`'s own
//    (`command_queue`, `command_producer`), shared with the direct
//    management commands; the queue adds the current command's doorbell
//    index, one issue counter per bank, the rotating barrier bank, the
//    multi-queue flag and the two command-queue credit counters (the first
//    counts free entries and drops by one per appended entry).
//  - `nand_cmd_geometry`: the channel geometry the encoders need, copied in
//    once by channel configuration (`nand_cmd_configure`), so the hot path
//    reads one small record.
//
// Thread safety: everything here changes only under the command-queue lock
// (`nand_dev::command_lock`), held by the caller for the whole stream of one
// command. The geometry is written before the channel takes requests and is
// constant afterwards.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct nand_dev;

inline constexpr std::uint32_t hw_cmd_queue_capacity = 0x20000;
inline constexpr std::uint32_t hw_cmd_queue_mask = 0x1FFFF;
inline constexpr unsigned nand_cmd_max_banks = 16;  // the doorbell's 4-bit bank field

struct hw_cmd_queue {
    nand_dev* owner = nullptr;         // entries and write index live there
    std::uint32_t doorbell_index = 0;  // entry of the current command's doorbell
    std::uint32_t issue_count[nand_cmd_max_banks] = {};  // wrap at 2^32
    std::uint8_t barrier_bank = 0;
    std::uint8_t multi_queue = 0;
    std::int32_t credits[2] = {};      // [0] free entries, [1] second credit
};

// Maps a row (erase block × planes + plane) to the part's row address; the
// hook of the parts that fold a second die into the row (rows from 2048 on).
using page_addr_remap_fn = std::uint32_t (*)(const nand_dev* nd, std::uint32_t row);

struct nand_cmd_geometry {
    std::uint32_t banks = 1;              // banks of the card
    std::uint32_t banks_log2 = 0;         // log2 of banks (stripe page >> this = page in block)
    std::uint32_t banks_per_channel = 1;  // banks at or above get the die address step
    std::uint32_t die_step = 0;           // ORed into the row address of those banks
    std::uint32_t block_base = 0;         // block range base
    std::uint32_t planes = 1;
    bool two_plane = false;               // two-plane mode active
    std::uint32_t page_bits = 9;
    std::uint32_t row_bits = 11;
    page_addr_remap_fn remap = nullptr;   // none: rows go out unchanged
    std::uint32_t total_pads = 1;
    std::uint32_t total_pads_rounded = 4; // whole pad groups
    std::uint32_t parity_pads = 0;        // 0 or 1
    std::uint32_t pages_per_stripe = 0;   // stripe pages per erase block (all banks)
    std::uint32_t ecc_sector_bytes = 0;   // U: one ECC sector with its ECC bytes
    std::uint32_t ecc_sector_data_bytes = 0;  // V
    std::uint32_t codeword_bytes = 0;
    std::uint32_t codeword_data_bytes = 0;
    std::uint32_t bus_cycle_bytes = 1;    // second bytes-per-bus-cycle byte of the part
    bool codeword_status = false;         // controller offers per-codeword status
    bool bank_engine = false;
    bool eq_capable = false;              // read levels may be changed per read
    std::uint32_t eq_word0 = 0;           // first equalization register word (bits 29, 30)
};

struct nand_cmd_request;

// The read-level decision of a read (dynamic equalization): 0 no change,
// 1 a temporary level for this read (its entries already appended), 2 a
// persistent level set (its command already appended). Called under the
// command-queue lock; none installed means every read keeps the level.
using read_level_apply_fn = int (*)(nand_dev* nd, nand_cmd_request* request, std::uint64_t media_address,
                                    unsigned bank, std::uint32_t pad_mask, std::uint32_t length, bool force);

struct nand_cmd_state {
    hw_cmd_queue queue;
    nand_cmd_geometry geo;
    read_level_apply_fn read_level_apply = nullptr;
};

}  // namespace qvo::driver
