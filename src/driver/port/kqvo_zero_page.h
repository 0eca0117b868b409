// Zeroed 4 KiB pages and the per-owner zero-page pool.
//
// A pool keeps a reserve of pages (up to 512, or whatever was preallocated in
// preallocated mode) linked through their first 16 bytes, a third word
// pointing at the page itself. Pages come from the chunk pool when it is
// ready, else from pool memory (tag "zpg4"), and go back where they came from.
// A page handed out of the reserve is zeroed after the pop.
//
// Thread safety: each pool has its own spin lock; page zeroing happens after
// the lock is released.
#pragma once

#include <cstdint>

#include "driver/port/kqvo_mem.h"

inline constexpr std::uint64_t KQVO_ZERO_PAGE_RESERVE = 512;

struct kqvo_zero_page_link {
    kqvo_zero_page_link* next;
    kqvo_zero_page_link* prev;
    void* self;
};

struct kqvo_zero_page_pool {
    qvo::kernel::spin_lock lock;
    kqvo_zero_page_link* head = nullptr;  // most recently linked; protected by lock
    std::uint64_t count = 0;              // protected by lock
    std::uint8_t populated = 0;
    std::uint8_t preallocated = 0;
    std::uint8_t footprint_reported = 0;
    mem_stat* stat = nullptr;  // charged for fresh pages; may be null
    const char* name = "zdv??";
};

// One zeroed page, or NULL with a class 3 message.
void* kqvo_zero_page_alloc();
// Gives a page back to the chunk pool or to pool memory.
void kqvo_zero_page_release(void* page);

// Adds `count` fresh zeroed pages to the pool (charged to its mem_stat); on any
// failure gives back every page obtained and returns -12.
int kqvo_zero_pages_alloc(kqvo_zero_page_pool* pool, std::uint64_t count);
// A zeroed page in `*out_page` (NULL when none could be had); 0 or the pop's -12.
int kqvo_zero_page_get(void** out_page, kqvo_zero_page_pool* pool);
// Keeps the page in the reserve (preallocated mode, or fewer than 512) or
// releases it. Returns 0.
int kqvo_zero_page_put(kqvo_zero_page_pool* pool, void* page);
// Takes the most recently linked page and zeroes it; -12 with NULL when empty.
int kqvo_zero_page_pop(void** out_page, kqvo_zero_page_pool* pool);
// Releases every reserved page of a populated pool.
void kqvo_zero_pages_free(kqvo_zero_page_pool* pool);
