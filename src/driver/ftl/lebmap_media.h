// Placement of the LEB map's copies on the media, shared by the writer, the
// loader and the media event log's replay.
//
// Thread safety: REQUIRES the map's mutex.
#pragma once

#include <cstdint>

#include "driver/ftl/lebmap.h"

namespace qvo::driver {

// The loader probes LEBs 0 to this - 1 for a copy; writers place copies there.
inline constexpr std::uint32_t lebmap_probe_limit = 100;

std::uint32_t lebmap_pages_per_leb(const lebmap* m);
// Data bytes of page `page` of `leb` (its bank's `data_bytes`).
std::uint32_t lebmap_page_data_bytes(const lebmap* m, std::uint16_t leb, std::uint32_t page);
// Byte of page 0 where the map header lies: after the erase-block header's
// ECC chunks.
std::uint32_t lebmap_header_offset(const lebmap* m);
// Reads page `page` of `leb` into `buffer` (its data bytes): 0, -1028 when
// the page is erased, or the read's error.
int lebmap_page_read(lebmap* m, std::uint16_t leb, std::uint32_t page, std::uint8_t* buffer);

// Replays the entity stream of the copy in `leb` into the chain (the media
// event log's loader). 0 or an error.
int mel_load(nand_dev* nd, std::uint16_t leb, std::uint8_t* page_buffer,
             std::uint8_t* entity_buffer);

}  // namespace qvo::driver
