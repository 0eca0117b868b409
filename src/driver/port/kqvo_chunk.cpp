#include "driver/port/kqvo_chunk.h"

#include <algorithm>
#include <cstring>

#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_print.h"

namespace {

struct chunk_pool {
    std::uint32_t state = KQVO_CHUNK_UNINITIALIZED;
    std::uint32_t chunk_size = 0;
    kqvo_list_entry all{&all, &all};
    kqvo_list_entry free{&free, &free};
    std::uint32_t count = 0;
    qvo::kernel::spin_lock lock;
    kqvo_chunk_header** table = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t used = 0;
};

chunk_pool pool;

void list_init(kqvo_list_entry* head) { head->flink = head->blink = head; }
bool list_empty(const kqvo_list_entry* head) { return head->flink == head; }
void list_add_tail(kqvo_list_entry* head, kqvo_list_entry* entry) {
    entry->blink = head->blink;
    entry->flink = head;
    head->blink->flink = entry;
    head->blink = entry;
}
void list_remove(kqvo_list_entry* entry) {
    entry->blink->flink = entry->flink;
    entry->flink->blink = entry->blink;
    entry->flink = entry->blink = nullptr;
}

template <typename T, typename M>
T* container_of(kqvo_list_entry* entry, M T::*member) {
    const auto offset = reinterpret_cast<std::uintptr_t>(&(static_cast<T*>(nullptr)->*member));
    return reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(entry) - offset);
}

std::uint8_t* bitmap(kqvo_chunk_header* chunk) { return reinterpret_cast<std::uint8_t*>(chunk + 1); }
bool bit_test(kqvo_chunk_header* c, std::uint32_t i) { return bitmap(c)[i / 8] & (1u << (i % 8)); }
void bit_set(kqvo_chunk_header* c, std::uint32_t i) { bitmap(c)[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8)); }
void bit_clear(kqvo_chunk_header* c, std::uint32_t i) { bitmap(c)[i / 8] &= static_cast<std::uint8_t>(~(1u << (i % 8))); }

// REQUIRES: pool.lock held (or the pool not yet shared).
int table_insert(kqvo_chunk_header* chunk) {
    if (pool.used == pool.capacity) {
        const std::uint32_t capacity = pool.capacity ? pool.capacity * 2 : 16;
        auto** table = static_cast<kqvo_chunk_header**>(
            kqvo_zalloc_tagged(std::size_t{capacity} * sizeof(void*), KQVO_TAG_ZERO_PAGE));
        if (!table) {
            kqvo_print("Failed to reallocate search table to new size of %d pointers\n", 3,
                       static_cast<int>(capacity));
            return -1;
        }
        if (pool.used) std::memcpy(table, pool.table, pool.used * sizeof(void*));
        kqvo_free(pool.table);
        pool.table = table;
        pool.capacity = capacity;
    }
    std::uint32_t at = pool.used;
    while (at > 0 && pool.table[at - 1] > chunk) {
        pool.table[at] = pool.table[at - 1];
        --at;
    }
    pool.table[at] = chunk;
    ++pool.used;
    return 0;
}

void table_remove(kqvo_chunk_header* chunk) {
    for (std::uint32_t i = 0; i < pool.used; ++i) {
        if (pool.table[i] != chunk) continue;
        for (std::uint32_t j = i; j + 1 < pool.used; ++j) pool.table[j] = pool.table[j + 1];
        pool.table[--pool.used] = nullptr;
        return;
    }
}

// The chunk whose range holds `address`, or NULL.
kqvo_chunk_header* xlat(const void* address) {
    if (!address) {
        kqvo_print("xlat: Attempting to find a NULL page address!\n", 3);
        return nullptr;
    }
    if (!pool.table) {
        kqvo_print("xlat: search table has not been allocated!\n", 3);
        return nullptr;
    }
    if (pool.capacity == 0) {
        kqvo_print("xlat: search table has no size!\n", 3);
        return nullptr;
    }
    if (pool.used == 0) {
        kqvo_print("xlat: search table has no entries!\n", 3);
        return nullptr;
    }
    // The last chunk starting strictly below the address.
    std::uint32_t low = 0, high = pool.used;
    while (low < high) {
        const std::uint32_t mid = (low + high) / 2;
        if (reinterpret_cast<const void*>(pool.table[mid]) < address)
            low = mid + 1;
        else
            high = mid;
    }
    if (low == 0) return nullptr;
    kqvo_chunk_header* chunk = pool.table[low - 1];
    const auto start = reinterpret_cast<std::uintptr_t>(chunk);
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return at - start < chunk->size ? chunk : nullptr;
}

// REQUIRES: pool.lock held (or the pool not yet shared).
kqvo_chunk_header* chunk_create() {
    std::uint32_t size = pool.chunk_size;
    void* memory = nullptr;
    for (;;) {
        memory = qvo::kernel::pool_alloc_zeroed(size, KQVO_TAG_ZERO_PAGE);
        if (memory) break;
        size /= 2;
        if (size <= 12288) return nullptr;
    }
    auto* chunk = static_cast<kqvo_chunk_header*>(memory);
    chunk->signature = KQVO_CHUNK_SIGNATURE;
    chunk->size = size;
    chunk->pages = size / static_cast<std::uint32_t>(KQVO_PAGE_SIZE);
    chunk->free_pages = chunk->pages - 2;
    chunk->hint = 2;
    chunk->bitmap_bits = chunk->pages;
    std::memset(bitmap(chunk), 0xFF, (chunk->pages + 7) / 8);
    bit_clear(chunk, 0);
    bit_clear(chunk, 1);
    if (table_insert(chunk) != 0) {
        qvo::kernel::pool_free(chunk);
        return nullptr;
    }
    list_add_tail(&pool.all, &chunk->all_link);
    list_add_tail(&pool.free, &chunk->free_link);
    chunk->on_free_list = 1;
    ++pool.count;
    kqvo_print("Alloc memory chunk %p, size = %d bytes, pages = %d\n", 0, static_cast<void*>(chunk),
               static_cast<int>(chunk->size), static_cast<int>(chunk->pages));
    return chunk;
}

// REQUIRES: pool.lock held. Returns false when the chunk failed a check and
// was left orphaned (still unlinked from the all-chunk list by the caller).
bool chunk_release(kqvo_chunk_header* chunk) {
    kqvo_print("Free memory chunk %p, size = %d bytes, pages = %d\n", 0, static_cast<void*>(chunk),
               chunk ? static_cast<int>(chunk->size) : -1, chunk ? static_cast<int>(chunk->pages) : -1);
    if (!chunk) {
        kqvo_print("Free Chunk: Attempting to free a NULL chunk!\n", 3);
        return false;
    }
    if (chunk->signature != KQVO_CHUNK_SIGNATURE) {
        kqvo_print("Free Chunk: Invalid chunk signature found on chunk %p! This memory is now orphaned!\n", 3,
                   static_cast<void*>(chunk));
        return false;
    }
    if (chunk->free_pages != chunk->pages - 2) {
        kqvo_print("Free Chunk: Chunk %p has a free page count %d that should be %d! This memory is now orphaned!\n",
                   3, static_cast<void*>(chunk), static_cast<int>(chunk->free_pages),
                   static_cast<int>(chunk->pages - 2));
        return false;
    }
    list_remove(&chunk->all_link);
    if (chunk->on_free_list) {
        if (!chunk->free_link.flink || !chunk->free_link.blink) {
            kqvo_print("Free Chunk: Invalid free_chunk_list entry in chunk %p: flink = %p, blink = %p! Orphaning this memory.\n",
                       3, static_cast<void*>(chunk), static_cast<void*>(chunk->free_link.flink),
                       static_cast<void*>(chunk->free_link.blink));
            return false;
        }
        list_remove(&chunk->free_link);
    }
    table_remove(chunk);
    // The block goes back to the system, which hands it out again only
    // zeroed; nothing of its contents survives the free.
    qvo::kernel::pool_free(chunk);
    --pool.count;
    return true;
}

}  // namespace

bool kqvo_chunk_init() {
    if (!qvo_chunk_enable) return true;
    if (pool.state != KQVO_CHUNK_UNINITIALIZED) {
        kqvo_print("Memory chunk management state not at the UNINITIALIZED state!\n", 3);
        return false;
    }
    list_init(&pool.all);
    list_init(&pool.free);
    pool.count = 0;
    pool.state = KQVO_CHUNK_INITIALIZING;
    const int size_mb = std::clamp(static_cast<int>(qvo_chunk_size_mb), 4, 128);
    pool.chunk_size = static_cast<std::uint32_t>(size_mb) << 20;
    kqvo_print("Memory chunk size = %d MB, %d bytes\n", 0, size_mb, static_cast<int>(pool.chunk_size));
    const std::uint32_t capacity = 1048576u / static_cast<std::uint32_t>(size_mb);
    pool.table = static_cast<kqvo_chunk_header**>(
        kqvo_zalloc_tagged(std::size_t{capacity} * sizeof(void*), KQVO_TAG_ZERO_PAGE));
    if (!pool.table) {
        kqvo_print("Failed to allocate %d bytes for the search table\n", 3,
                   static_cast<int>(capacity * sizeof(void*)));
        kqvo_chunk_fini();
        return false;
    }
    pool.capacity = capacity;
    pool.used = 0;
    if (!chunk_create()) {
        kqvo_print("Failed to allocate initial memory chunk %d\n", 3, 0);
        kqvo_chunk_fini();
        return false;
    }
    chunk_create();  // a second chunk is welcome but not needed
    pool.state = KQVO_CHUNK_READY;
    return true;
}

void kqvo_chunk_fini() {
    if (pool.state == KQVO_CHUNK_UNINITIALIZED) return;
    pool.lock.acquire();
    while (!list_empty(&pool.all)) {
        kqvo_list_entry* entry = pool.all.flink;
        kqvo_chunk_header* chunk = container_of(entry, &kqvo_chunk_header::all_link);
        if (!chunk_release(chunk) && entry->flink) {
            // Orphaned: off the lists and the table, never freed.
            list_remove(entry);
            if (chunk->on_free_list && chunk->free_link.flink) list_remove(&chunk->free_link);
            table_remove(chunk);
            --pool.count;
        }
    }
    list_init(&pool.free);
    kqvo_free(pool.table);
    pool.table = nullptr;
    pool.capacity = 0;
    pool.used = 0;
    pool.state = KQVO_CHUNK_UNINITIALIZED;
    pool.lock.release();
}

void* kqvo_chunk_page_alloc() {
    if (pool.state != KQVO_CHUNK_READY) return nullptr;
    pool.lock.acquire();
    kqvo_chunk_header* chunk = list_empty(&pool.free)
                                   ? chunk_create()
                                   : container_of(pool.free.flink, &kqvo_chunk_header::free_link);
    void* page = nullptr;
    if (!chunk) {
        // Memory is short: the caller falls back to pool pages.
    } else if (chunk->signature != KQVO_CHUNK_SIGNATURE) {
        kqvo_print("Get: Chunk header %p has invalid signature! 0x%X should be 0x%X!\n", 3,
                   static_cast<void*>(chunk), chunk->signature, KQVO_CHUNK_SIGNATURE);
    } else if (!chunk->on_free_list) {
        kqvo_print("Get: Chunk header %p indicates it is not on the free list!\n", 3, static_cast<void*>(chunk));
    } else if (chunk->free_pages == 0) {
        kqvo_print("Get: Chunk %p has no free pages! This should never happen!\n", 3, static_cast<void*>(chunk));
    } else {
        std::uint32_t index = chunk->pages;
        for (std::uint32_t n = 0; n < chunk->pages; ++n) {
            const std::uint32_t i = (chunk->hint + n) % chunk->pages;
            if (bit_test(chunk, i)) {
                index = i;
                break;
            }
        }
        if (index == chunk->pages) {
            kqvo_print("Cannot find and clear a bit for chunk header %p. This should never happen!\n", 3,
                       static_cast<void*>(chunk));
        } else {
            bit_clear(chunk, index);
            chunk->hint = index;
            if (--chunk->free_pages == 0) {
                list_remove(&chunk->free_link);
                chunk->on_free_list = 0;
            }
            page = reinterpret_cast<std::uint8_t*>(chunk) + std::size_t{index} * KQVO_PAGE_SIZE;
        }
    }
    pool.lock.release();
    return page;
}

bool kqvo_chunk_page_free(void* page) {
    if (pool.state != KQVO_CHUNK_READY) return false;
    if (!page) {
        kqvo_print("Free page address is NULL!\n", 3);
        return false;
    }
    pool.lock.acquire();
    kqvo_chunk_header* chunk = xlat(page);
    if (!chunk) {
        pool.lock.release();
        return false;
    }
    if (chunk->signature != KQVO_CHUNK_SIGNATURE) {
        kqvo_print("Free: Chunk header signature is not correct! Signature 0x%X should be 0x%X. Orphaning page.\n",
                   3, chunk->signature, KQVO_CHUNK_SIGNATURE);
        pool.lock.release();
        return true;
    }
    const auto offset = reinterpret_cast<std::uintptr_t>(page) - reinterpret_cast<std::uintptr_t>(chunk);
    const auto index = static_cast<std::uint32_t>(offset / KQVO_PAGE_SIZE);
    if (index < 2 || index >= chunk->pages) {
        kqvo_print("Free page: The calculated page idx %d for page %p and chunk %p is not in the correct range of [%d,%d).\n",
                   3, static_cast<int>(index), page, static_cast<void*>(chunk), 2, static_cast<int>(chunk->pages));
        pool.lock.release();
        return true;
    }
    // A page given back twice, or an address inside a page, would count a
    // page free that someone still uses: the chunk could then be released
    // under its user. Refuse both and leave the page as it is.
    if (offset % KQVO_PAGE_SIZE != 0 || bit_test(chunk, index)) {
        kqvo_print("Free page: Page %p of chunk %p is not an allocated page. Ignoring it.\n", 3, page,
                   static_cast<void*>(chunk));
        pool.lock.release();
        return true;
    }
    bit_set(chunk, index);
    ++chunk->free_pages;
    if (chunk->free_pages == chunk->pages - 2 && pool.count > 2) {
        chunk_release(chunk);
    } else if (!chunk->on_free_list) {
        if (chunk->free_pages != 1)
            kqvo_print("Free page: Chunk %p has is not on the free list but has a free page count of %d\n", 3,
                       static_cast<void*>(chunk), static_cast<int>(chunk->free_pages));
        list_add_tail(&pool.free, &chunk->free_link);
        chunk->on_free_list = 1;
    }
    pool.lock.release();
    return true;
}

std::uint32_t kqvo_chunk_state() { return pool.state; }
std::uint32_t kqvo_chunk_count() { return pool.count; }
std::uint32_t kqvo_chunk_size_bytes() { return pool.chunk_size; }
std::uint32_t kqvo_chunk_table_capacity() { return pool.capacity; }
