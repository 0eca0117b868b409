// Scatter-gather lists: how every media transfer is described to the card.
//
// A list (tag "vml4") is a header of four u32 (maximum entries, entries used,
// entries added, total bytes) followed by 16-byte entries {u32 length; u32
// unused; u64 bus address}; a list for n entries takes (n + 1) x 16 bytes. A
// map is a window of bytes over a list. Bus addresses are host addresses
// (identity DMA); every entry added is mapped for the card's DMA until the
// list is reset or destroyed. Lists and maps have no lock: their owners
// serialise use.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/mdl.h"

struct kqvo_sgl_entry {
    std::uint32_t length;
    std::uint32_t unused;
    std::uint64_t physical;
};
static_assert(sizeof(kqvo_sgl_entry) == 16);

struct kqvo_sgl {
    std::uint32_t max_entries;
    std::uint32_t used;
    std::uint32_t added;
    std::uint32_t total_bytes;
};
static_assert(sizeof(kqvo_sgl) == 16);

inline kqvo_sgl_entry* kqvo_sgl_entries(kqvo_sgl* list) { return reinterpret_cast<kqvo_sgl_entry*>(list + 1); }

struct kqvo_sgl_map {
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t count;
    std::uint32_t first_skip;
    std::uint32_t last_trunc;
    kqvo_sgl_entry* first;
    kqvo_sgl_entry* last;
};

// 0, or -12 without memory.
int kqvo_sgl_create(kqvo_sgl** out_list, std::uint32_t entries);
// Both unmap the entries the list holds.
void kqvo_sgl_destroy(kqvo_sgl* list);
void kqvo_sgl_reset(kqvo_sgl* list);
// Appends the buffer page by page (each entry up to the end of its 4 KiB
// page). -12 when the list is full; -14 for a buffer in the null page, which
// has no physical page (nothing is added for it, so no entry ever describes
// bus address 0 to the card).
int kqvo_sgl_map_bytes_gen(kqvo_sgl* list, const void* virtual_address, std::uint32_t length);
// Appends `length` bytes described by a memory descriptor list: from its
// byte offset to the end of the first page, then whole pages (the last one
// cut to the length). -12 when the list is full; -22 when the list of pages
// is shorter than `length`.
int kqvo_sgl_map_mdl(kqvo_sgl* list, const qvo::kernel::mdl* memory, std::uint32_t length);
// A window of `size` bytes from `offset` into the list; 0 (a partial map when
// the list is shorter).
int kqvo_sgl_map_window(kqvo_sgl* list, kqvo_sgl_map* map, std::uint32_t offset, std::uint32_t size);
void kqvo_sgl_dump(kqvo_sgl* list, const kqvo_sgl_map* map, const char* name, bool with_data);

// Counters of the physical-page lookups (failed, found), for the assertion
// statistics message.
// Counted by every card's mapping at once.
extern std::atomic<std::uint32_t> kqvo_sgl_lookups_bad;
extern std::atomic<std::uint32_t> kqvo_sgl_lookups_good;
