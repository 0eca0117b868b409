// The sparse bit table: one bit per packet slot of the validity bitmap
// (vbmap.h), kept as a three-level directory (three_level_table.h) whose
// 4 KiB leaves of 32768 bits are metadata blocks of the device's block table,
// so every checkpoint saves them.
//
// Bit b: word w = b >> 5, leaf k = w >> 10 (bits k * 32768 .. + 32767), bit
// b & 31 of its little-endian word (bit 0 least significant). Leaf k is the
// metadata block leaf_id_base + k.
//
// A leaf that has not been populated reads as all clear: find and run stop
// there, clear has nothing to do, and set populates it first. Populating
// adopts a block that already exists in the block table (one the metadata
// scan read back), so a loaded bitmap becomes the table's leaves as they are.
//
// Thread safety: the bit operations take no lock and are not atomic; callers
// serialise them. Population and release take the block table's lock around
// each lookup.
#pragma once

#include <cstdint>

#include "driver/ftl/three_level_table.h"

namespace qvo::driver {

struct mblk_table;

inline constexpr std::uint64_t VBM_LEAF_ID_BASE = 0xFFFFFFFEF70000ull;
inline constexpr std::uint64_t VBM_LEAF_BITS = 32768;
inline constexpr std::uint64_t VBM_LEAF_WORDS = 1024;

struct vbm_table {
    three_level_table dir;       // capacity in 32-bit words: bits / 32 + 1
    std::uint64_t leaf_id_base;  // id of leaf 0 in the block table
    mblk_table* owner;           // holds the leaves
};

// 0; -12 when memory is short; -28 from a growth beyond the capacity.
int vbm_table_create(vbm_table** out_table, std::uint64_t bits, mblk_table* owner,
                     std::uint64_t leaf_id_base = VBM_LEAF_ID_BASE);
// Releases every leaf (as vbm_leaves_release), frees the directory and the
// object, and clears the pointer. Nothing for a null table.
void vbm_table_destroy(vbm_table** table);

// 0, or -12 when a leaf that a set reaches cannot be populated (the bits
// before it are set). Clear returns 0.
int vbm_set_range(vbm_table* table, std::uint64_t first_bit, std::uint32_t count);
int vbm_clear_range(vbm_table* table, std::uint64_t first_bit, std::uint32_t count);
// Distance from first_bit to the first set bit of [first_bit, first_bit +
// count), or count when there is none.
std::uint64_t vbm_find_set(const vbm_table* table, std::uint64_t first_bit, std::uint64_t count);
// Consecutive set bits from first_bit, at most count.
std::uint64_t vbm_set_run_length(const vbm_table* table, std::uint64_t first_bit,
                                 std::uint64_t count);
bool vbm_test(const vbm_table* table, std::uint64_t bit);

// Populates (releases) every leaf lying entirely inside the words first_word
// .. last_word; the first error stops the walk and is returned. Populate
// keeps leaves already present, adopts existing blocks and creates missing
// ones; -12 also fails the device. Release skips absent blocks.
int vbm_leaves_populate(vbm_table* table, std::uint64_t first_word, std::uint64_t last_word);
int vbm_leaves_release(vbm_table* table, std::uint64_t first_word, std::uint64_t last_word);
std::uint32_t vbm_leaf_count(const vbm_table* table);
// The data of leaf k, or null when it is not populated.
std::uint32_t* vbm_leaf(const vbm_table* table, std::uint64_t leaf);

}  // namespace qvo::driver
