// The opener record that a block's header page carries from byte 96 (4560
// bytes, little-endian; unlisted bytes zero), and the 56-byte format record
// built from it at attach.
//
// Opener:
//   +0 label: 0x84, 0xFF, 0xFFFF, u32 0xFFFE0000 + block   +8 u8 1
//   +9 flags (bit 1: plane split)   +10 u16 version 1280   +12 u32 header bytes
//   +16 u32 erase count   +20 u32 last erase time   +24 u16 block being erased (0xFFFF none)
//   +28 16 x u32 per-bank good-pad masks (bank i: word 2i, and 2i + 1 on two planes)
//   +92 u32 the card's version word   +96 u8 format invalid   +104 u8 1
//   +105 u8 fast-rescan level   +106 u16 bit 0 persistent trim, bit 1 atomic writes
//   +108 u32 format id   +112 16 bytes volume id   +128 u32 geometry word (sector size
//   in bits 0-15, packet size in bits 16-31)   +132 u32 tail reserve   +136 u64 sectors
//   +160 u64 logical sectors (sparse)   +168 u8 1   +169 flags (bit 0 format invalid,
//   bit 2 sparse)   +170 u16 log id   +176 u64 sequence number   +200 128-byte NV area
// Format record (56 bytes):
//   +0 u8 fast-rescan level   +4 u8 format invalid   +5 u8 sparse   +6 u16 log id (0: free)
//   +8 u32 format id   +12 16 bytes volume id   +28 u32 geometry word   +32 u64 sectors
//   +40 u64 logical sectors   +48 u8 persistent trim   +49 u8 atomic writes
//
// Thread safety: the builders are pure; the readers issue media reads and run
// where those may sleep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/bdev/nand_request.h"

namespace qvo::driver {

struct nand_dev;

inline constexpr std::size_t eb_opener_bytes = 4560;
inline constexpr std::uint16_t eb_opener_version = 1280;
inline constexpr std::size_t eb_format_record_bytes = 56;
inline constexpr unsigned eb_format_slots = 4;

// Per-block facts the attach learns from the headers.
enum eb_block_kind : std::uint8_t {
    eb_block_data = 0,
    eb_block_erased,
    eb_block_corrupt,
    eb_block_retired
};
struct eb_block_info {
    eb_block_kind kind;
    std::uint32_t opener_version;
    std::uint32_t format_id;
    std::uint64_t sequence;
};

struct eb_attach_scan {
    std::uint8_t formats[eb_format_slots][eb_format_record_bytes];
    bool format_invalid;
};

// Fills `page` (`bytes`, the header page) for `block` opened with
// `sequence`: 0xFA filler, the opener with the block's wear and pads, the
// format record's fields, the NV area, then the sealed header record.
void eb_opener_page_build(nand_dev* nd, std::uint16_t block, std::uint64_t sequence,
                          std::uint16_t erasing, const std::uint8_t* format,
                          const log_geometry& geometry, std::uint8_t* page, std::uint32_t bytes);
// The format record of a fresh format.
void eb_format_record_build(std::uint8_t* out, std::uint8_t rescan_level, bool sparse,
                            std::uint32_t format_id, const std::uint8_t* volume_id,
                            std::uint32_t sector_size, std::uint64_t sectors,
                            std::uint64_t logical_sectors, bool persistent_trim,
                            bool atomic_writes);

// Reads the opener of `block` into `opener` (4560 bytes): 0 (an erased block
// leaves the opener all 0xFF), -1024 for a block marked unreadable, or the
// read's error. `page` holds the header page.
int eb_header_read(nand_dev* nd, std::uint8_t* page, std::uint16_t block, std::uint8_t* opener);

// Adds one block's opener to the format table. 0, -22 or -28.
int eb_format_register(nand_dev* nd, eb_attach_scan* scan, std::uint16_t block,
                       const std::uint8_t* opener);
// Reads every block's opener (attach and format recovery): per block its kind,
// version, format id and sequence in `info` (one per block); the formats
// found in `scan`. 0, -12, -22, -9 or -28.
int eb_headers_read(nand_dev* nd, eb_block_info* info, eb_attach_scan* scan);

}  // namespace qvo::driver
