// The ECC engine's codeword layout and its parameter image (ECC1).
//
// The controller reports (register 0x6384) its largest codeword, (L + 1) x
// 32 bytes, and the ECC bytes per codeword, (H + 1) x 32; the driver picks
// the codeword size with the most data bytes per raw page whose count per
// page is a multiple of ECC blocks per sector x planes.
//
// ECC1 image: directory record 1 of controller memory; after its 48-byte
// header, entries {version u32 >= 3, magic 0xBEEFCAFE, identifier, payload
// size S, CRC-16/CCITT-FALSE of the payload (high half 0), payload}. Entry 0
// holds the row matrix (R rows of (B / 32) x R words), entry 1 the value
// table (N groups of five bytes packing four 10-bit values each, (M - 1) x N
// of them loaded). An image whose entries do not lie inside the record, or
// whose counts exceed those limits, is refused as corrupt and nothing is
// programmed.
//
// REQUIRES: runs in channel configuration, alone on the card.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

struct ecc_geometry {
    std::uint32_t raw_page_bytes = 17600;
    std::uint32_t blocks_per_sector = 1;
    std::uint32_t planes = 1;
    std::uint32_t total_pads = 1;
    std::uint32_t codeword_bytes = 0;
    std::uint32_t codeword_data_bytes = 0;
    std::uint32_t codeword_ecc_bytes = 0;
    std::uint32_t strength = 0;
};

int ecc_layout_select(nand_dev* nd, ecc_geometry* geometry);
int ecc_engine_config(nand_dev* nd, const ecc_geometry* geometry);
int ecc1_image_load(nand_dev* nd);
// Finds entry `identifier` in [area, area + length): 0 with `*payload` (left
// unchanged when the area ends first), -2 corrupt, -22 bad check value,
// -95 too old.
int ecc1_entry_find(nand_dev* nd, const std::uint8_t* area, std::uint32_t length, std::uint32_t identifier,
                    const std::uint8_t** payload, std::uint32_t* payload_size);

}  // namespace qvo::driver
