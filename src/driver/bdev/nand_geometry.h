// The card's media geometry record.
//
// The record is what the channel configuration learned about the media:
// erase-block count, banks, pads, planes, page and ECC chunk sizes, and the
// packet-budget figures the device library uses. Its first 288 bytes (`wire`,
// from the LEB count on) are copied unchanged into the answer of the
// media-geometry control request at answer offset 32. The fields after
// `wire` are what the per-block computations need besides.
//
// Thread safety: built once, before the erase-block tables, while the card is
// set up; constant afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "control_api/control_records.h"
#include "driver/bdev/nand_request.h"

namespace qvo::driver {

struct nand_dev;

struct nand_geometry {
    qvo::control_api::geometry_wire wire;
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
