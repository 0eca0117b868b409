#include "driver/port/kqvo_zero_page.h"

#include <cerrno>
#include <cstring>

#include "driver/port/kqvo_chunk.h"
#include "driver/port/kqvo_print.h"

namespace {

// REQUIRES: pool->lock held.
void link_page(kqvo_zero_page_pool* pool, void* page) {
    auto* link = static_cast<kqvo_zero_page_link*>(page);
    link->next = pool->head;
    link->prev = nullptr;
    link->self = page;
    if (pool->head) pool->head->prev = link;
    pool->head = link;
    ++pool->count;
}

// REQUIRES: pool->lock held.
void* unlink_page(kqvo_zero_page_pool* pool) {
    kqvo_zero_page_link* link = pool->head;
    if (!link) return nullptr;
    pool->head = link->next;
    if (pool->head) pool->head->prev = nullptr;
    --pool->count;
    return link;
}

void charge(kqvo_zero_page_pool* pool, std::int64_t pages) {
    mem_stat_add(pool->stat, pages, KQVO_PAGE_SIZE);
}

}  // namespace

void* kqvo_zero_page_alloc() {
    void* page = kqvo_chunk_page_alloc();
    if (!page) page = kqvo_malloc_tagged(KQVO_PAGE_SIZE, KQVO_TAG_ZERO_PAGE);
    if (!page) {
        kqvo_print("Alloc zero (0) page failed due to memory allocation failure.", 3);
        return nullptr;
    }
    std::memset(page, 0, KQVO_PAGE_SIZE);
    return page;
}

void kqvo_zero_page_release(void* page) {
    if (!page) return;
    if (!kqvo_chunk_page_free(page)) kqvo_free(page);
}

int kqvo_zero_pages_alloc(kqvo_zero_page_pool* pool, std::uint64_t count) {
    kqvo_zero_page_pool fresh;  // private list
    for (std::uint64_t i = 0; i < count; ++i) {
        void* page = kqvo_zero_page_alloc();
        if (!page) {
            while (void* p = unlink_page(&fresh)) kqvo_zero_page_release(p);
            return -ENOMEM;
        }
        link_page(&fresh, page);
    }
    pool->lock.acquire();
    while (void* page = unlink_page(&fresh)) link_page(pool, page);
    pool->populated = 1;
    pool->lock.release();
    charge(pool, static_cast<std::int64_t>(count));
    return 0;
}

int kqvo_zero_page_pop(void** out_page, kqvo_zero_page_pool* pool) {
    pool->lock.acquire();
    void* page = unlink_page(pool);
    pool->lock.release();
    *out_page = page;
    if (!page) return -ENOMEM;
    std::memset(page, 0, KQVO_PAGE_SIZE);
    return 0;
}

int kqvo_zero_page_get(void** out_page, kqvo_zero_page_pool* pool) {
    if (pool->preallocated) {
        pool->lock.acquire();
        const bool empty = pool->count == 0;
        pool->lock.release();
        if (!empty) return kqvo_zero_page_pop(out_page, pool);
        if (!pool->footprint_reported) {
            pool->footprint_reported = 1;
            kqvo_print("%s: preallocated memory footprint exceeded\n", 0, pool->name);
        }
    }
    void* page = kqvo_zero_page_alloc();
    std::int64_t fresh = page ? 1 : 0;
    if (!pool->preallocated && page) {
        pool->lock.acquire();
        while (page && pool->count < KQVO_ZERO_PAGE_RESERVE) {
            link_page(pool, page);
            pool->populated = 1;
            page = kqvo_zero_page_alloc();
            if (page) ++fresh;
        }
        pool->lock.release();
    }
    charge(pool, fresh);
    if (!page) return kqvo_zero_page_pop(out_page, pool);
    *out_page = page;
    return 0;
}

int kqvo_zero_page_put(kqvo_zero_page_pool* pool, void* page) {
    pool->lock.acquire();
    if (pool->preallocated || pool->count < KQVO_ZERO_PAGE_RESERVE) {
        link_page(pool, page);
        pool->lock.release();
        return 0;
    }
    pool->lock.release();
    kqvo_zero_page_release(page);
    charge(pool, -1);
    return 0;
}

void kqvo_zero_pages_free(kqvo_zero_page_pool* pool) {
    if (!pool->populated) return;
    pool->lock.acquire();
    kqvo_zero_page_link* list = pool->head;
    const std::uint64_t pages = pool->count;
    pool->head = nullptr;
    pool->count = 0;
    pool->populated = 0;
    pool->lock.release();
    while (list) {
        kqvo_zero_page_link* next = list->next;
        kqvo_zero_page_release(list);
        list = next;
    }
    charge(pool, -static_cast<std::int64_t>(pages));
}
