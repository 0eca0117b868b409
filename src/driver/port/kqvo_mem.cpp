#include "driver/port/kqvo_mem.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "driver/port/kqvo_print.h"
#include "platform/kernel/dma_map.h"
#include "platform/kernel/framework.h"

void* kqvo_malloc_tagged(std::size_t bytes, std::uint32_t tag) { return qvo::kernel::pool_alloc(bytes, tag); }

void* kqvo_zalloc_tagged(std::size_t bytes, std::uint32_t tag) {
    void* block = qvo::kernel::pool_alloc(bytes, tag);
    if (block) std::memset(block, 0, bytes);
    return block;
}

void kqvo_free(void* block) { qvo::kernel::pool_free(block); }

int __kqvo_create_cache(kqvo_cache* cache, const char* name, std::size_t object_size) {
    std::memset(cache->name, 0, sizeof cache->name);
    std::strncpy(cache->name, name ? name : "", sizeof cache->name - 1);
    cache->lookaside = nullptr;
    void* memory = qvo::kernel::pool_alloc(sizeof(qvo::kernel::lookaside_list), KQVO_TAG_CACHE);
    if (!memory) {
        kqvo_print("__kqvo_create_cache failed because of memory allocation failure (%u bytes)", 3,
                   static_cast<unsigned>(object_size));
        return -ENOMEM;
    }
    cache->lookaside = new (memory) qvo::kernel::lookaside_list(object_size, KQVO_TAG_CACHE_OBJECT);
    return 0;
}

void kqvo_destroy_cache(kqvo_cache* cache) {
    if (!cache || !cache->lookaside) return;
    auto* list = static_cast<qvo::kernel::lookaside_list*>(cache->lookaside);
    list->~lookaside_list();
    qvo::kernel::pool_free(list);
    cache->lookaside = nullptr;
}

void* kqvo_cache_alloc(kqvo_cache* cache) {
    return static_cast<qvo::kernel::lookaside_list*>(cache->lookaside)->alloc();
}

void kqvo_cache_free(kqvo_cache* cache, void* object) {
    static_cast<qvo::kernel::lookaside_list*>(cache->lookaside)->free(object);
}

void* kqvo_contig_alloc(std::uint64_t* out_physical) {
    void* buffer = kqvo_zalloc_tagged(KQVO_CONTIG_SIZE, KQVO_TAG_LARGE);
    if (!buffer) {
        kqvo_print("Alloc contig buffer of size %d failed", 0, static_cast<int>(KQVO_CONTIG_SIZE));
        if (out_physical) *out_physical = 0;
        return nullptr;
    }
    const std::uint64_t bus = qvo::kernel::dma_map(buffer, KQVO_CONTIG_SIZE);
    if (out_physical) *out_physical = bus;
    return buffer;
}

void kqvo_contig_free(void* buffer) {
    if (buffer) qvo::kernel::dma_unmap(qvo::kernel::dma_bus_address(buffer), KQVO_CONTIG_SIZE);
    kqvo_free(buffer);
}

void mem_stat_add(mem_stat* stat, std::int64_t count, std::uint64_t size) {
    if (!stat) return;
    const std::int64_t amount = count * static_cast<std::int64_t>(size);
    if (amount == 0) return;
    stat->lock.acquire();
    stat->alloced_bytes += static_cast<std::uint64_t>(amount);
    if (stat->alloced_bytes > stat->high_bytes) stat->high_bytes = stat->alloced_bytes;
    stat->lock.release();
}

void mem_stat_print(mem_stat* stat, const char* name) {
    stat->lock.acquire();
    const unsigned long long alloced = stat->alloced_bytes;
    const unsigned long long high = stat->high_bytes;
    stat->lock.release();
    kqvo_print("%s: alloced_bytes: %llu\n", 0, name, alloced);
    kqvo_print("%s: high_bytes:    %llu\n", 0, name, high);
    kqvo_print("%s: mem_stat histograms are disabled.\n", 0, name);
}
