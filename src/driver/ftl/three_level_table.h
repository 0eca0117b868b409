// The three-level page directory behind the sparse bit table (vbm_table.h)
// and the rescan's reverse map: 32-bit slot i lives in
//   top[i >> 19] -> middle page [(i >> 10) & 0x1FF] -> leaf page [i & 0x3FF].
// The top directory has (capacity >> 19) + 1 pointers; middle pages hold 512
// leaf pointers and leaves 1024 slots, both 4 KiB. Growth creates the middle
// pages; leaves belong to the user, who fills the leaf pointers and gets each
// one back when the table is freed.
//
// Thread safety: none; the user serialises growth, leaf changes and freeing.
#pragma once

#include <cstdint>

namespace qvo::driver {

inline constexpr std::uint32_t TLT_LEAF_SLOTS = 1024;   // 32-bit slots per leaf page
inline constexpr std::uint32_t TLT_MIDDLE_SLOTS = 512;  // leaf pointers per middle page
inline constexpr std::uint32_t TLT_TOP_SHIFT = 19;
inline constexpr std::uint32_t TLT_LEAF_SHIFT = 10;

struct three_level_table {
    std::uint32_t*** top;      // null until grown
    std::uint64_t capacity;    // slots the table may hold
    std::uint64_t grown;       // slots whose directory levels exist
    std::uint32_t top_size;    // bytes of the top directory
    std::uint32_t leaf_count;  // leaves the user has put in
};

// Sets the capacity; allocates nothing.
void tlt_init(three_level_table* table, std::uint64_t capacity);
// Creates the directory levels for slots [0, slots); -28 when more slots
// are asked than the capacity, -12 when memory is short (what was grown
// stays).
int tlt_grow(three_level_table* table, std::uint64_t slots);
// The leaf pointer of leaf number k (slots k * 1024 ..), or null when its
// middle page was never grown.
std::uint32_t** tlt_leaf_ref(const three_level_table* table, std::uint64_t leaf);
inline std::uint32_t* tlt_leaf(const three_level_table* table, std::uint64_t leaf) {
    std::uint32_t** ref = tlt_leaf_ref(table, leaf);
    return ref ? *ref : nullptr;
}
// Frees the directory; each leaf still present is handed to `release_leaf`
// (with its leaf number) first. The table is left empty with its capacity.
void tlt_free(three_level_table* table,
              void (*release_leaf)(void* context, std::uint64_t leaf, std::uint32_t* page),
              void* context);

}  // namespace qvo::driver
