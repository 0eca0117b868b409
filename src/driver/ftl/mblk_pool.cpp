#include "driver/ftl/mblk_pool.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "driver/ftl/mblk_table.h"

namespace qvo::driver {
namespace {

// The free list is a short spin-locked stack: records popped from it may go
// straight back to the allocator, so a lock-free pop could read a freed link.
struct record_cache {
    kqvo_cache cache{};
    bool ready = false;
    qvo::kernel::spin_lock free_lock;
    mblk* free_head = nullptr;  // protected by free_lock
    std::uint64_t free_depth = 0;
    std::uint64_t max_depth = 0;
    std::atomic<std::uint64_t> allocs{0}, misses{0}, frees{0}, frees_to_os{0};

    qvo::kernel::spin_lock reserve_lock;
    mblk* reserve_head = nullptr;  // doubly linked through list_next/list_prev
    mblk* reserve_tail = nullptr;
    std::uint64_t reserve_count = 0;  // protected by reserve_lock

    std::atomic<mem_stat*> accounting{nullptr};
};

record_cache& pool() {
    static record_cache* the_pool = new record_cache;  // lives as long as the driver image
    return *the_pool;
}

void charge(std::int64_t count) {
    mem_stat_add(pool().accounting.load(), count, MBLK_RECORD_SIZE);
}

mblk* fresh_record(void* memory) {
    std::memset(memory, 0, MBLK_RECORD_SIZE);
    return new (memory) mblk{};
}

// REQUIRES: reserve_lock held.
void reserve_append(record_cache& p, mblk* record) {
    record->list_next = nullptr;
    record->list_prev = p.reserve_tail;
    if (p.reserve_tail)
        p.reserve_tail->list_next = record;
    else
        p.reserve_head = record;
    p.reserve_tail = record;
    ++p.reserve_count;
}

// REQUIRES: reserve_lock held.
mblk* reserve_take_last(record_cache& p) {
    mblk* record = p.reserve_tail;
    if (!record) return nullptr;
    p.reserve_tail = record->list_prev;
    if (p.reserve_tail)
        p.reserve_tail->list_next = nullptr;
    else
        p.reserve_head = nullptr;
    --p.reserve_count;
    return record;
}

}  // namespace

int mblk_cache_init(std::uint32_t max_depth) {
    record_cache& p = pool();
    if (p.ready) return 0;
    if (__kqvo_create_cache(&p.cache, MBLK_CACHE_NAME, MBLK_RECORD_SIZE) != 0) return -ENOMEM;
    p.max_depth = max_depth;
    p.ready = true;
    return 0;
}

void mblk_cache_fini() {
    record_cache& p = pool();
    if (!p.ready) return;
    mblk_unreserve(p.reserve_count);
    p.free_lock.acquire();
    mblk* list = p.free_head;
    p.free_head = nullptr;
    p.free_depth = 0;
    p.free_lock.release();
    while (list) {
        mblk* next = list->list_next;
        kqvo_cache_free(&p.cache, list);
        list = next;
    }
    kqvo_destroy_cache(&p.cache);
    p.ready = false;
    p.allocs = p.misses = p.frees = p.frees_to_os = 0;
}

mblk_cache_stats mblk_cache_stats_get() {
    record_cache& p = pool();
    mblk_cache_stats s{};
    s.allocs = p.allocs;
    s.misses = p.misses;
    s.frees = p.frees;
    s.frees_to_os = p.frees_to_os;
    p.free_lock.acquire();
    s.free_depth = p.free_depth;
    p.free_lock.release();
    p.reserve_lock.acquire();
    s.reserved = p.reserve_count;
    p.reserve_lock.release();
    return s;
}

void mblk_cache_set_accounting(mem_stat* stat) {
    pool().accounting = stat;
}
mem_stat* mblk_cache_accounting() {
    return pool().accounting;
}

mblk* mblk_record_alloc() {
    record_cache& p = pool();
    if (!p.ready) return nullptr;
    ++p.allocs;
    p.free_lock.acquire();
    mblk* record = p.free_head;
    if (record) {
        p.free_head = record->list_next;
        --p.free_depth;
    }
    p.free_lock.release();
    if (!record) {
        ++p.misses;
        void* memory = kqvo_cache_alloc(&p.cache);
        if (!memory) return nullptr;
        record = static_cast<mblk*>(memory);
    }
    record = fresh_record(record);
    charge(1);
    return record;
}

void mblk_record_free(mblk* record) {
    record_cache& p = pool();
    ++p.frees;
    charge(-1);
    p.free_lock.acquire();
    if (p.free_depth < p.max_depth) {
        record->list_next = p.free_head;
        p.free_head = record;
        ++p.free_depth;
        p.free_lock.release();
        return;
    }
    p.free_lock.release();
    ++p.frees_to_os;
    record->~mblk();
    kqvo_cache_free(&p.cache, record);
}

void mblk_record_put(mblk* record, bool reserved) {
    if (!reserved) {
        mblk_record_free(record);
        return;
    }
    record_cache& p = pool();
    p.reserve_lock.acquire();
    reserve_append(p, record);
    p.reserve_lock.release();
}

int mblk_reserve(std::uint64_t n) {
    record_cache& p = pool();
    mblk* head = nullptr;  // private list through list_next
    for (std::uint64_t i = 0; i < n; ++i) {
        mblk* record = mblk_record_alloc();
        if (!record) {
            while (head) {
                mblk* next = head->list_next;
                mblk_record_free(head);
                head = next;
            }
            return -ENOMEM;
        }
        record->list_next = head;
        head = record;
    }
    p.reserve_lock.acquire();
    while (head) {
        mblk* next = head->list_next;
        reserve_append(p, head);
        head = next;
    }
    p.reserve_lock.release();
    return 0;
}

int mblk_unreserve(std::uint64_t n) {
    record_cache& p = pool();
    mblk* taken = nullptr;
    bool ran_out = false;
    p.reserve_lock.acquire();
    for (std::uint64_t i = 0; i < n; ++i) {
        mblk* record = reserve_take_last(p);
        if (!record) {
            ran_out = true;
            break;
        }
        record->list_next = taken;
        taken = record;
    }
    p.reserve_lock.release();
    while (taken) {
        mblk* next = taken->list_next;
        mblk_record_free(taken);
        taken = next;
    }
    return ran_out ? -ENOMEM : 0;
}

mblk* mblk_take_reserved() {
    record_cache& p = pool();
    p.reserve_lock.acquire();
    mblk* record = reserve_take_last(p);
    p.reserve_lock.release();
    return record ? fresh_record(record) : nullptr;
}

void mblk_record_drop(mblk_table* table, mblk* record, bool counted) {
    if (counted) --table->count;
    if (record->list_prev)
        record->list_prev->list_next = record->list_next;
    else
        table->head = record->list_next;
    if (record->list_next)
        record->list_next->list_prev = record->list_prev;
    else
        table->tail = record->list_prev;
    if (record->chain_back) *record->chain_back = record->chain_next;
    if (record->chain_next) record->chain_next->chain_back = record->chain_back;
    record->chain_next = reinterpret_cast<mblk*>(std::uintptr_t{0xC001C0DE});
    record->chain_back = reinterpret_cast<mblk**>(std::uintptr_t{0xCAFEC0DE});
    if (record->data) kqvo_zero_page_put(&table->pages, record->data);
    record->data = nullptr;
    mblk_record_put(record, table->reserved_pool != 0);
}

}  // namespace qvo::driver
