// Validity bitmap blocks: one bit per packet slot of every erase block, set
// while the forward map still points at the packet, kept in a sparse bit
// table (vbm_table.h) whose leaves are metadata blocks, so each checkpoint
// saves them.
//
// Layout: erase block e owns nb = ceil(packet slots / 32768) leaves, e * nb
// .. e * nb + nb - 1 (block ids 0xFFFFFFFEF70000 + leaf); packet u of e is
// bit e * stride + u with stride = nb * 32768. An erase block's saved bitmap
// record is one header sector and its nb blocks: ceil(nb * 4096 / sector)
// + 2 sectors.
//
// After a metadata load the loaded bitmap blocks are in the block table but
// not yet leaves: vbmap_adopt_loaded makes every one of them the leaf of its
// index (population adopts an existing block instead of refusing it) and
// recounts each erase block's valid packets from its bits. A block the load
// brings in after its leaf exists is the same block, so the leaf sees it.
//
// Thread safety: valid counts are atomic; bit changes and leaf copies rely
// on the callers' serialisation (the log and groomer paths); block lookups
// take the block table's lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/port/kqvo_sgl.h"

namespace qvo::driver {

struct mblk_table;
struct vbm_table;

// Per-erase-block counts (the log's counts record holds one per block).
struct vbmap_counts {
    std::atomic<std::uint32_t> valid{0};
    std::atomic<std::uint32_t> peak{0};
};

struct vbmap_extent {
    std::uint16_t eb;
    std::uint32_t index;
    std::uint32_t length;
};

struct vbmap {
    std::uint64_t stride = 0;          // bits per erase block
    std::uint32_t nb = 0;              // bitmap blocks per erase block
    std::uint32_t record_sectors = 0;  // sectors of one erase block's saved record
    std::uint32_t sector_size = 0;
    std::uint32_t eb_count = 0;  // erase blocks covered
    mblk_table* blocks = nullptr;
    vbm_table* bits = nullptr;
    vbmap_counts* counts = nullptr;  // eb_count records, owned by the caller
    const char* name = nullptr;      // device name for messages
};

inline constexpr std::uint64_t VBMAP_ID_BASE = 0xFFFFFFFEF70000ull;

// Computes the geometry; with a reserved-pool block table also reserves nb
// x eb_count block records and pages. 0 or -12 (nothing kept).
int vbmap_geometry(vbmap* map, mblk_table* blocks, vbmap_counts* counts, std::uint32_t eb_count,
                   std::uint32_t packet_slots, std::uint32_t sector_size, const char* name);
// Clears every erase block and creates the sparse table when there is none
// ("Unable to init structure (vbmap, %d)" on failure).
int vbmap_init(vbmap* map);
void vbmap_destroy(vbmap* map);
int vbmap_zero_all(vbmap* map);
// Resets the counts; zeroes the erase block's bitmap blocks that exist.
int vbmap_zero_leb(vbmap* map, std::uint32_t eb);
// Copies the nb blocks after the record's first sector into the erase
// block's leaves (populating them) and sets its valid count from the bits.
int vbmap_load_leb(vbmap* map, std::uint32_t eb, const std::uint8_t* record);
// Makes every loaded bitmap block a leaf and recounts the valid packets.
int vbmap_adopt_loaded(vbmap* map);
// Appends the erase block's nb leaves to the list ("unable to map bitmap
// data block %d for DMA (%d)." on failure, the leaves mapped so far stay).
int vbmap_map_leb_dma(vbmap* map, std::uint32_t eb, kqvo_sgl* list);

// Set (clear) packets index .. index + count - 1 of an erase block and add
// (subtract) count to its valid count. 0, -22 for packets outside the erase
// block, -12 when a leaf cannot be populated (nothing counted).
int vbmap_set(vbmap* map, std::uint32_t eb, std::uint32_t index, std::uint32_t count);
int vbmap_clear(vbmap* map, std::uint32_t eb, std::uint32_t index, std::uint32_t count);
int vbmap_apply_extents(vbmap* map, const vbmap_extent* extents, std::uint32_t count);
bool vbmap_test(const vbmap* map, std::uint32_t eb, std::uint32_t index);

}  // namespace qvo::driver
