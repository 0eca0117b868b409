// Register offsets and small helpers shared by the NAND executor's files
// (nand_executor.cpp, nand_exec_read.cpp, nand_exec_program.cpp). Internal
// to the card model.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/card/card_description.h"
#include "platform/card/nand_array.h"

namespace qvo::card::nand_exec {

enum : std::uint32_t {
    reg_program_units = 0x000,
    reg_program_data_pads = 0x008,
    reg_program_parity_pad = 0x00C,
    reg_read_length_0 = 0x03C,
    reg_read_length_1 = 0x040,
    reg_pad_mask_2 = 0x044,
    reg_pad_mask = 0x048,
    reg_write_descriptor = 0x4C,
    reg_write_tag = 0x50,
    reg_write_header_1 = 0x54,
    reg_write_header_2 = 0x58,
    reg_write_dma_length = 0x5C,
    reg_write_dma_tag = 0x60,
    reg_write_dma_low = 0x64,
    reg_write_dma_high = 0x68,
    reg_level_select = 0x018,
    reg_level_byte = 0x01C,
    reg_queue_tag = 0x190,
    reg_program_doorbell = 0x194,
    reg_program_sectors_0 = 0x198,
    reg_program_sectors_1 = 0x19C,
    reg_program_mask_1 = 0x1B8,
    reg_program_mask_0 = 0x1BC,
    reg_program_row_0 = 0x1C0,
    reg_program_row_last = 0x1D4,
    reg_rebuild = 0x1FC,
    reg_transfer_piece = 0x204,
    reg_tag_word = 0x208,
    reg_command_end = 0x20C,
    reg_read_descriptor = 0x1E4,
    reg_read_header_1 = 0x1E8,
    reg_read_header_2 = 0x1EC,
    reg_read_dma_length = 0x1F0,
    reg_read_dma_low = 0x1F4,
    reg_read_dma_high = 0x1F8,
    reg_page_complete = 0xD0C,
    reg_sector_bytes = 0x2048,
    reg_sector_data_bytes = 0x204C,
    reg_capacitor = 0x1338,
};

// The hold-up capacitor's healthy window (codes of 0x1338).
inline constexpr std::uint32_t capacitor_low = 0x51C0, capacitor_high = 0x6A00;

inline constexpr std::uint32_t page_complete_value = 0x37;
inline constexpr std::uint8_t pad_good = 0xE0;
inline constexpr std::uint8_t pad_failed = 0xE1;

inline std::uint32_t row_from(const std::uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16; }

// The 8-byte label (as a little-endian word) of packet `index` of a run
// whose header words are `w1` (LBA bits 0-31) and `w2` (opcode, LBA bits
// 48-55 and 32-47): the LBA rises by one per packet.
inline std::uint64_t packet_label(std::uint32_t w1, std::uint32_t w2, std::uint64_t index)
{
    const std::uint64_t lba =
        (static_cast<std::uint64_t>(w2 >> 8 & 0xFF) << 48 | static_cast<std::uint64_t>(w2 >> 16) << 32 | w1) + index;
    return (w2 & 0xFF) | (lba >> 48 & 0xFF) << 8 | (lba >> 32 & 0xFFFF) << 16 | (lba & 0xFFFFFFFF) << 32;
}

inline std::uint32_t bit(std::uint32_t pad) { return pad < 32 ? 1u << pad : 0; }

// The pads of `mask`, lowest first.
inline std::vector<unsigned> pad_order(std::uint32_t mask)
{
    std::vector<unsigned> pads;
    for (unsigned p = 0; p < 32; ++p)
        if (mask & (1u << p))
            pads.push_back(p);
    return pads;
}

inline nand_array_geometry array_geometry(const card_description& d)
{
    nand_array_geometry g;
    g.banks = d.banks;
    g.pads = d.pads_per_bank;
    g.row_bits = d.nand_row_bits;
    g.page_bits = d.nand_page_bits;
    g.page_bytes = d.nand_page_bytes + d.nand_spare_bytes;
    return g;
}

}  // namespace qvo::card::nand_exec
