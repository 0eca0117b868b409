// The card's media geometry record.
//
// The record is what the channel configuration learned about the media:
// erase-block count, banks, pads, planes, page and ECC chunk sizes, and the
// packet-budget figures the device library uses. Its first 288 bytes (`wire`,
// from the LEB count on) are copied unchanged into the answer of the
// media-geometry control request at answer offset 32; `wire` offsets below are
// relative to that copy (answer offset = wire offset + 32). The fields after
// `wire` are what the per-block computations need besides.
//
// Thread safety: built once, before the erase-block tables, while the card is
// set up; constant afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/bdev/nand_request.h"

namespace qvo::driver {

struct nand_dev;

inline constexpr std::size_t nand_geometry_wire_bytes = 288;

// Offsets inside `wire`.
enum nand_geometry_offset : std::size_t {
    geo_num_erase_blocks = 0,   // u16
    geo_planes = 4,             // u32
    geo_banks = 16,
    geo_data_pads = 20,
    geo_parity_pads = 24,
    geo_total_pads = 28,
    geo_block_data_bytes = 48,  // u64, nominal (every data pad good)
    geo_block_raw_bytes = 64,   // u64
    geo_block_num_pages = 80,   // u32, bank pages of an erase block
    geo_physical_page = 92,     // u32, data area of one NAND page
    geo_physical_oob = 96,      // u32, spare area of one NAND page
    geo_page_size = 100,        // u32, data bytes of a bank page
    geo_page_raw = 104,         // u32, raw bytes of a bank page
    geo_ecc_chunk_data = 136,   // u32
    geo_ecc_chunk_raw = 140,    // u32
    geo_vstripe_codewords = 156,  // u32
    geo_word_200 = 168,         // u32, echoed at answer offset 12
    geo_sector_size = 184,      // u32, default sector size
    geo_reduced_write = 204,    // u32, hundredths of a percent
    geo_reserve_warning = 208,
    geo_read_only = 212,
    geo_reserve = 216,
    geo_sector_overhead = 237,  // u8, per-packet overhead in bytes
};

struct nand_geometry {
    std::uint8_t wire[nand_geometry_wire_bytes];
    // Derived figures used by the per-block computations.
    std::uint16_t num_erase_blocks;
    std::uint16_t block_num_pages;  // over all banks
    std::uint32_t banks;            // 1..8
    std::uint32_t total_pads;       // at most 30
    std::uint32_t data_pads;
    std::uint32_t parity_pads;
    std::uint32_t planes;           // 1 or 2
    std::uint32_t page_bytes;       // raw bytes of one NAND page of one pad and plane
    std::uint32_t ecc_chunk_size;   // data bytes of one ECC chunk
    std::uint32_t ecc_chunk_size_raw;
    std::uint32_t vstripe_size;     // raw bytes of one vstripe
    std::uint32_t program_unit;     // raw usable bytes of a bank page are a multiple of it
    std::uint32_t page_size;        // nominal data bytes of a bank page
    std::uint32_t min_good_pads;    // a bank needs more good pads than this
    bool header_variant;            // erase-block headers of variant 2
    log_geometry default_geometry;
};

// The values a geometry is built from (the channel configuration's figures).
struct nand_geometry_source {
    std::uint32_t erase_blocks;
    std::uint32_t pages_per_block;  // NAND pages of one pad in an erase block
    std::uint32_t banks;
    std::uint32_t total_pads;
    std::uint32_t data_pads;
    std::uint32_t parity_pads;
    std::uint32_t planes;
    std::uint32_t page_bytes;       // raw bytes of one NAND page (data + spare)
    std::uint32_t physical_page;    // data area of one NAND page
    std::uint32_t ecc_chunk_size;
    std::uint32_t ecc_chunk_size_raw;
    std::uint32_t vstripe_codewords;
    std::uint32_t program_unit;     // raw bytes of a bank page come in multiples of it; 0: one chunk
    std::uint32_t min_good_pads;
    std::uint32_t sector_size;
    std::uint32_t reserve_hundredths;
    std::uint32_t reserve_warning;
};

// Builds the record. -22 when a figure is out of range (no erase blocks or
// more than 65535, banks outside 1..8, pads outside 1..30 or data pads above
// pads, planes other than 1 or 2, no ECC chunk, a chunk larger raw than the
// page): the channel did not give a usable geometry.
int nand_geometry_build(nand_geometry* out, const nand_geometry_source& src);
// The figures the channel configuration left in the NAND device.
nand_geometry_source nand_geometry_source_of(const nand_dev* nd);

}  // namespace qvo::driver
