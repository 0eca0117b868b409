// Memory of the porting layer: tagged non-paged allocations, object caches,
// the 1 MiB physically contiguous buffer, and byte accounting (mem_stat).
//
// Every allocation names its use by a four-character pool tag (below); a
// failed allocation is reported to callers as NULL, or -12 by functions that
// return an errno. Thread safety: all functions may be called from any thread
// at or below dispatch level; a mem_stat has its own spin lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/pool.h"
#include "platform/kernel/sync.h"

inline constexpr std::uint32_t KQVO_TAG_SMALL = qvo::kernel::pool_tag("mal4");
inline constexpr std::uint32_t KQVO_TAG_LARGE = qvo::kernel::pool_tag("vml4");
inline constexpr std::uint32_t KQVO_TAG_ZERO_PAGE = qvo::kernel::pool_tag("zpg4");
inline constexpr std::uint32_t KQVO_TAG_CACHE = qvo::kernel::pool_tag("crc4");
inline constexpr std::uint32_t KQVO_TAG_CACHE_OBJECT = qvo::kernel::pool_tag("sal4");
inline constexpr std::uint32_t KQVO_TAG_THREAD = qvo::kernel::pool_tag("thr4");
inline constexpr std::uint32_t KQVO_TAG_LOG = qvo::kernel::pool_tag("log4");
inline constexpr std::uint32_t KQVO_TAG_NUMA = qvo::kernel::pool_tag("pro4");
inline constexpr std::uint32_t KQVO_TAG_TOPOLOGY = qvo::kernel::pool_tag("top4");
inline constexpr std::uint32_t KQVO_TAG_HARDWARE_ID = qvo::kernel::pool_tag("reg4");
inline constexpr std::uint32_t KQVO_TAG_CONFIG = qvo::kernel::pool_tag("cfg4");
inline constexpr std::uint32_t KQVO_TAG_BOUNCE = qvo::kernel::pool_tag("roi4");
inline constexpr std::uint32_t KQVO_TAG_CHILD_TEXT = qvo::kernel::pool_tag("qvou");
inline constexpr std::uint32_t KQVO_TAG_UNIT = qvo::kernel::pool_tag("ato4");

inline constexpr std::size_t KQVO_PAGE_SIZE = 4096;

void* kqvo_malloc_tagged(std::size_t bytes, std::uint32_t tag);
inline void* kqvo_malloc(std::size_t bytes) { return kqvo_malloc_tagged(bytes, KQVO_TAG_SMALL); }
inline void* kqvo_malloc_large(std::size_t bytes) { return kqvo_malloc_tagged(bytes, KQVO_TAG_LARGE); }
// Zeroed forms.
void* kqvo_zalloc_tagged(std::size_t bytes, std::uint32_t tag);
void kqvo_free(void* block);

// An object cache over a lookaside list.
struct kqvo_cache {
    char name[40];
    void* lookaside;  // descriptor, tag "crc4"; objects tag "sal4"
};
// 0, or -12 with a class 3 message when the descriptor cannot be had.
int __kqvo_create_cache(kqvo_cache* cache, const char* name, std::size_t object_size);
void kqvo_destroy_cache(kqvo_cache* cache);  // safe on a cache never created
void* kqvo_cache_alloc(kqvo_cache* cache);
void kqvo_cache_free(kqvo_cache* cache, void* object);

// One zeroed, physically contiguous 1 MiB buffer and its bus address, mapped
// for the card until freed; NULL (and 0) with a class 0 message when memory
// is short.
inline constexpr std::size_t KQVO_CONTIG_SIZE = 0x100000;
void* kqvo_contig_alloc(std::uint64_t* out_physical);
void kqvo_contig_free(void* buffer);

// Byte accounting of one user.
struct mem_stat {
    qvo::kernel::spin_lock lock;
    std::uint64_t alloced_bytes = 0;  // protected by lock
    std::uint64_t high_bytes = 0;     // protected by lock
};
// Adds count x size (a negative count releases); nothing for a null stat or a
// zero product.
void mem_stat_add(mem_stat* stat, std::int64_t count, std::uint64_t size);
void mem_stat_print(mem_stat* stat, const char* name);

namespace qvo::driver {
struct kinfo_node;
}
// The information directory "mem_stats" under `parent` with the read-only
// text nodes "alloced_bytes", "high_bytes" and "all"; the directory's result.
int mem_stat_kinfo_init(mem_stat* stat, qvo::driver::kinfo_node* parent);
