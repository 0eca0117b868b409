// Transfer and DMA descriptors: the command-queue entries that tell the
// controller what to do with each byte of a bank page and where in host
// memory the bytes come from or go to.
//
// Entries are {value, register} as everywhere on the command queue
// (registers in the controller window, 0x8000 + offset). Registers:
//   write path  0x4C transfer descriptor, 0x50 tag word (after each 0x4C
//               descriptor when the queue carries tags), 0x54/0x58 packet
//               header words 1 and 2 (mode 2);
//               DMA: 0x5C length, 0x60 tag word (queues with tags only),
//               0x64/0x68 bus address bits 0-31 / 32-63;
//   read path   0x1E4 transfer descriptor, 0x1E8/0x1EC expected packet
//               header words (mode 2);
//               DMA: 0x1F0 length, 0x1F4/0x1F8 bus address low / high.
// A DMA descriptor follows the transfer descriptors it feeds; the
// controller moves bytes between the descriptors' units and the DMA ranges
// in order.
//
// Transfer descriptor word: bits 0-2 mode, bits 3-17 count of units, bits
// 18-27 unit size in 8-byte words (0x200 = 4096 bytes), bit 28 set.
//   mode  write path                      read path
//   0     bytes from host memory          bytes to host memory
//   1     filler                          zeros without reading the media
//   2     packets (header per unit)       packets checked against the header
//   3     -                               read and discarded (skip)
// Page mode for b bytes: n = b / 4096 units of 4096 bytes, then one unit of
// the remaining b mod 4096 bytes (one descriptor when either part is 0).
// Every length that reaches the media is a multiple of 8 bytes.
//
// Tag word: the request's target queue number in bits 24-31, its tag in
// bits 0-15; filler that belongs to no request uses 0x1000000.
//
// The last data descriptor of a request gets bit 31 (0x80000000) when the
// request's descriptors are complete, so the controller knows where the
// request's data ends.
//
// REQUIRES: the caller holds the card's command lock for a whole request.
#pragma once

#include <cstdint>

#include "driver/port/kqvo_sgl.h"

namespace qvo::driver {

struct nand_dev;

enum hcq_reg : std::uint32_t {
    hcq_write_descriptor_reg = 0x4C,
    hcq_write_tag_reg = 0x50,
    hcq_write_header1_reg = 0x54,
    hcq_write_header2_reg = 0x58,
    hcq_write_dma_length_reg = 0x5C,
    hcq_write_dma_tag_reg = 0x60,
    hcq_write_dma_low_reg = 0x64,
    hcq_write_dma_high_reg = 0x68,
    hcq_read_descriptor_reg = 0x1E4,
    hcq_read_header1_reg = 0x1E8,
    hcq_read_header2_reg = 0x1EC,
    hcq_read_dma_length_reg = 0x1F0,
    hcq_read_dma_low_reg = 0x1F4,
    hcq_read_dma_high_reg = 0x1F8,
};

enum hcq_mode : unsigned { hcq_host = 0, hcq_fill = 1, hcq_packets = 2, hcq_skip = 3 };

inline constexpr std::uint32_t hcq_last_descriptor = 0x80000000u;
inline constexpr std::uint32_t hcq_untagged = 0x1000000u;

// The descriptor word for `units` units of `unit_bytes` bytes.
std::uint32_t hcq_transfer_descriptor(unsigned mode, std::uint32_t units, std::uint32_t unit_bytes);
// The page-mode descriptors of `bytes`: their count (0, 1 or 2) into `out`.
unsigned hcq_page_mode(unsigned mode, std::uint32_t bytes, std::uint32_t out[2]);
// Header words 1 and 2 of packets with opcode `opcode` and 56-bit packet word `word`.
void hcq_header_words(std::uint8_t opcode, std::uint64_t word, std::uint32_t* first, std::uint32_t* second);

// The command stream of one request, as the descriptor writers see it.
struct hcq_stream {
    nand_dev* nd = nullptr;
    std::uint32_t tag_word = hcq_untagged;  // of the request being written
    bool tagged = false;                     // the queue carries tag words
    std::int64_t last_data = -1;             // entry of the last read data descriptor; -1 none
    std::uint64_t descriptors = 0;           // descriptors written
    std::uint64_t dma_bytes = 0;             // bytes covered by DMA descriptors
};

// Appends one entry. REQUIRES: command lock held.
void hcq_put(hcq_stream* s, std::uint32_t value, std::uint32_t reg);

// Write path: page-mode descriptors of `mode` (host bytes or filler).
void hcq_write_bytes(hcq_stream* s, unsigned mode, std::uint32_t bytes);
// Read path: page-mode descriptors of `mode` (deliver, zeros, skip); a
// deliver or zeros descriptor becomes the request's last data descriptor.
void hcq_read_bytes(hcq_stream* s, unsigned mode, std::uint32_t bytes);
// Write path, mode 2: `count` packets of `payload` host bytes each; the
// controller puts an 8-byte label before each from header words 1 and 2,
// the LBA rising by one per packet. A run whose LBA low word would wrap
// past 2^32 is split there (the second part carries into LBA bit 32).
void hcq_write_packets(hcq_stream* s, std::uint8_t opcode, std::uint64_t word, std::uint32_t payload,
                       std::uint32_t count);
// Read path, mode 2: `count` packets whose labels must match; payloads
// delivered.
void hcq_read_packets(hcq_stream* s, std::uint8_t opcode, std::uint64_t word, std::uint32_t payload,
                      std::uint32_t count);
// Marks the last read data descriptor (bit 31) and forgets it.
void hcq_mark_last(hcq_stream* s);

// DMA descriptors for bytes [start, end) of the data `map` describes over
// `list`, coalescing physically contiguous pieces inside one 4 GiB region.
// Returns 0, or -14 when the list does not cover the range (the bytes it
// covers are still described; the controller reports the short transfer).
int hcq_dma_range(hcq_stream* s, kqvo_sgl* list, const kqvo_sgl_map* map, bool read, std::uint32_t start,
                  std::uint32_t end);

}  // namespace qvo::driver
