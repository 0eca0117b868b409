// The preallocated chunk pool: large non-paged chunks taken early, handed out
// one zeroed-at-creation 4 KiB page at a time, so metadata pages do not
// fragment the system's pool.
//
// Layout of a chunk: its first two pages hold the header and the page bitmap
// (one bit per page, set = free; bits 0 and 1 always clear) and are never
// handed out. The pool keeps every chunk on the all-chunk list, chunks with a
// free page on the free-chunk list, and the chunk addresses in a sorted search
// table for finding the chunk of a page.
//
// Thread safety: one spin lock guards the pool and every chunk header; page
// allocation and release may be called at dispatch level.
#pragma once

#include <cstdint>

struct kqvo_list_entry {
    kqvo_list_entry* flink;
    kqvo_list_entry* blink;
};

inline constexpr std::uint32_t KQVO_CHUNK_SIGNATURE = 0x4B4E4843;  // "CHNK"

struct kqvo_chunk_header {
    std::uint32_t signature;
    kqvo_list_entry all_link;
    kqvo_list_entry free_link;
    std::uint8_t on_free_list;
    std::uint32_t size;
    std::uint32_t pages;
    std::uint32_t free_pages;
    std::uint32_t hint;
    std::uint32_t bitmap_bits;
    // The bitmap bytes follow the header.
};

inline constexpr std::uint32_t KQVO_CHUNK_UNINITIALIZED = 0;
inline constexpr std::uint32_t KQVO_CHUNK_INITIALIZING = 1;
inline constexpr std::uint32_t KQVO_CHUNK_READY = 2;

// Starts the pool (nothing when QVO_CHUNK_ENABLE is 0); false when it could
// not start, after undoing what it built.
bool kqvo_chunk_init();
// Releases every chunk (orphaning any that fails its checks) and the table.
void kqvo_chunk_fini();
// One page, or NULL when the pool is not ready or memory is short.
void* kqvo_chunk_page_alloc();
// True when the pool took the page back (or orphaned it after a failed
// check); false when the page is not a chunk page and the caller frees it.
bool kqvo_chunk_page_free(void* page);

// Inspection for tests and the information nodes.
std::uint32_t kqvo_chunk_state();
std::uint32_t kqvo_chunk_count();
std::uint32_t kqvo_chunk_size_bytes();
std::uint32_t kqvo_chunk_table_capacity();
