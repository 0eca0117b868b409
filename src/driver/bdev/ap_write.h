// The append point's block transitions and its writes through the in-flight
// window, as the issue handlers use them. Internal to the issue path.
//
// Footer record (tail_reserve bytes, zero-filled, little-endian), written at
// the end of the packet area when a block closes:
//   0 u8 0x85, 1 u8 0xFF, 2 u16 0xFFFF, 4 u32 0xFAF60000 + block (its label);
//   8 u8 2 (positions in 8-byte units); 12 u32 flags (bit 0: index
//   incomplete); 18 u16 index records written n; 20 u16 packets per index
//   buffer b; 22 u16 32 (slots); 24 + 8k: slot k (record i uses i mod 32):
//   u16 record number, u16 packets, u32 position / 8.
// Index record (b x payload bytes, written as 0xA0 packets with LBAs from
// 0xFF_FFFF_FFFF_7A00):
//   0 u8 2, 1 u8 1, 2 u16 block, 8 u32 capacity (b x payload / 8 - 5),
//   12 u32 entries, 16 u32 packet size, 20 u32 start position / 8,
//   24 u64 the footer slot's previous value, 32 u16 record number,
//   34 u16 label bytes per packet, 36 u32 next expected position / 8,
//   40 + 8j u64 entries: a run marker 0x8C << 56 | count << 32 | position / 8,
//   or a packet entry opcode << 56 | LBA (for 2-128 data packets at the
//   expected position, the top byte holds count - 1 instead).
//
// REQUIRES: the channel worker issuing, with the submit and command locks.
#pragma once

#include <cstdint>

#include "driver/bdev/append_point.h"
#include "driver/bdev/nand_issue_ops.h"

namespace qvo::driver {

inline constexpr std::uint8_t ap_index_run_marker = 0x8C;
inline constexpr std::uint32_t ap_footer_incomplete = 0x1;

// Moves the position onto the next bank page (and packet slot) when the page
// it points into was padded out and closed by someone else, so that what is
// placed next, and the location reported for it, are where the card puts it.
int ap_sync_position(issue_context* ctx, append_point* ap);
// Writes through the window at the append point's position.
int ap_put_fill(issue_context* ctx, append_point* ap, nand_request* req, std::uint64_t bytes);
int ap_put_host(issue_context* ctx, append_point* ap, kqvo_sgl* list, const kqvo_sgl_map* map,
                std::uint32_t dma_start, std::uint64_t bytes);
int ap_put_packets(issue_context* ctx, append_point* ap, kqvo_sgl* list, const kqvo_sgl_map* map,
                   std::uint32_t dma_start, std::uint8_t opcode, std::uint64_t word,
                   std::uint32_t count, const log_geometry& g);
// Bytes from the position to the next packet slot of the data grid.
std::uint64_t ap_to_slot(const append_point* ap, std::uint64_t offset);

int ap_block_open(issue_context* ctx, append_point* ap, nand_request* req);
int ap_block_close(issue_context* ctx, append_point* ap, nand_request* req);

void ap_index_start(append_point* ap);
// Entries the current index record still takes; 0 without a record.
std::uint32_t ap_index_room(const append_point* ap);
std::uint32_t ap_index_used(const append_point* ap);
std::uint32_t ap_index_capacity(const append_point* ap);
// Packets the current record needs when flushed now.
std::uint32_t ap_index_packets_needed(const append_point* ap);
// Records `count` packets of `opcode` from `lba` at byte `position`.
void ap_index_add(append_point* ap, std::uint64_t position, std::uint8_t opcode, std::uint64_t lba,
                  std::uint32_t count);
// Whether the index takes a packet of this opcode and LBA.
bool ap_index_wants(const append_point* ap, std::uint8_t opcode, std::uint64_t lba);
int ap_index_flush(issue_context* ctx, append_point* ap, nand_request* req);
void ap_index_drop(append_point* ap);

}  // namespace qvo::driver
