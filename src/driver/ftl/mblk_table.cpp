#include "driver/ftl/mblk_table.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "driver/ftl/mblk_pool.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {
namespace {

std::uint32_t bucket_of(std::uint64_t id) {
    std::uint32_t hash = 0x811C9DC5u;
    for (int i = 0; i < 8; ++i) {
        hash ^= static_cast<std::uint8_t>(id >> (8 * i));
        hash *= 16777619u;
    }
    return hash & (MBLK_BUCKETS - 1);
}

// REQUIRES: table->lock held.
mblk* chain_find(mblk_table* table, std::uint64_t id) {
    for (mblk* b = table->buckets[bucket_of(id)]; b; b = b->chain_next)
        if (b->id == id) return b;
    return nullptr;
}

void out_of_memory(mblk_table* table) {
    kqvo_print("%s: Inadequate memory available.\n", KQVO_PRINT_ERROR, mblk_table_name(table));
    if (table->owner.fail) table->owner.fail(table->owner.context, MBLK_FAIL_OUT_OF_MEMORY);
}

// Creates the block for `id`: 0 with *out set (a fresh block, or one another
// thread created meanwhile when `existed` is set), or -12.
// REQUIRES: table->lock held on entry and on return; dropped meanwhile.
int create_block(mblk_table* table, std::uint64_t id, mblk** out, bool* existed) {
    *existed = false;
    if (max_md_blocks_per_device != 0 &&
        table->count >= static_cast<std::uint32_t>(max_md_blocks_per_device))
        return -ENOMEM;
    table->lock.release();
    mblk* record = table->reserved_pool ? mblk_take_reserved() : nullptr;
    const bool from_reserve = record != nullptr;
    if (!record) record = mblk_record_alloc();
    if (!record) {
        kqvo_print("%s: unable to allocate metadata block structure\n", KQVO_PRINT_ERROR,
                   mblk_table_name(table));
        table->lock.acquire();
        return -ENOMEM;
    }
    void* page = nullptr;
    int rc = kqvo_zero_page_get(&page, &table->pages);
    if (rc == 0 && !page) rc = -ENOMEM;
    if (rc != 0) {
        kqvo_print("%s: unable to allocate metadata page (%d)\n", KQVO_PRINT_ERROR,
                   mblk_table_name(table), rc);
        mblk_record_put(record, from_reserve);
        table->lock.acquire();
        return rc;
    }
    table->lock.acquire();
    if (mblk* other = chain_find(table, id)) {
        table->lock.release();
        kqvo_zero_page_put(&table->pages, page);
        mblk_record_put(record, from_reserve);
        table->lock.acquire();
        *out = other;
        *existed = true;
        return 0;
    }
    ++table->count;
    record->id = id;
    record->data = static_cast<std::uint8_t*>(page);
    mblk** head = &table->buckets[bucket_of(id)];
    record->chain_next = *head;
    record->chain_back = head;
    if (*head) (*head)->chain_back = &record->chain_next;
    *head = record;
    record->list_next = nullptr;
    record->list_prev = table->tail;
    if (table->tail)
        table->tail->list_next = record;
    else
        table->head = record;
    table->tail = record;
    *out = record;
    return 0;
}

}  // namespace

const char* mblk_table_name(const mblk_table* table) {
    return table && table->owner.name ? table->owner.name : "zdv??";
}

int mblk_table_init(mblk_table** out_table, const mblk_owner& owner, std::uint32_t sector_size,
                    bool reserved_pool) {
    *out_table = nullptr;
    void* memory = kqvo_zalloc_tagged(sizeof(mblk_table), KQVO_TAG_SMALL);
    if (!memory) return -ENOMEM;
    auto* table = new (memory) mblk_table{};
    table->owner = owner;
    table->pages.stat = owner.stat;
    table->pages.name = mblk_table_name(table);
    table->pages_per_block = sector_size >= MBLK_SIZE || sector_size == 0
                                 ? 1
                                 : (MBLK_SIZE + sector_size - 1) / sector_size;
    table->reserved_pool = reserved_pool ? 1 : 0;
    table->buckets =
        static_cast<mblk**>(kqvo_zalloc_tagged(sizeof(mblk*) * MBLK_BUCKETS, KQVO_TAG_LARGE));
    if (!table->buckets) {
        table->~mblk_table();
        kqvo_free(table);
        return -ENOMEM;
    }
    mblk_cache_set_accounting(owner.stat);
    *out_table = table;
    return 0;
}

void mblk_table_destroy(mblk_table** table_ref) {
    mblk_table* table = *table_ref;
    if (!table) return;
    table->reserved_pool = 0;
    mblk_release_all(table);
    kqvo_free(table->buckets);
    kqvo_zero_pages_free(&table->pages);
    if (table->reserved_records) mblk_unreserve(table->reserved_records);
    if (mblk_cache_accounting() == table->owner.stat) mblk_cache_set_accounting(nullptr);
    table->~mblk_table();
    kqvo_free(table);
    *table_ref = nullptr;
}

int mblk_table_reserve(mblk_table* table, std::uint64_t n) {
    if (mblk_reserve(n) != 0) return -ENOMEM;
    if (kqvo_zero_pages_alloc(&table->pages, n) != 0) {
        mblk_unreserve(n);
        return -ENOMEM;
    }
    table->pages.preallocated = 1;
    table->reserved_records += n;
    return 0;
}

int mblk_lookup(mblk** out, mblk_table* table, std::uint64_t id, mblk_lookup_mode mode) {
    if (out) *out = nullptr;
    table->lock.acquire();
    mblk* block = chain_find(table, id);
    int rc = 0;
    if (block) {
        if (mode == mblk_create) rc = -EEXIST;
    } else if (mode == mblk_find) {
        rc = -ENOENT;
    } else {
        bool existed = false;
        rc = create_block(table, id, &block, &existed);
        if (rc == 0 && existed && mode == mblk_create) rc = -EEXIST;
    }
    if (rc == 0 && out && mode != mblk_create) {
        block->lookups.fetch_add(1);
        *out = block;
    }
    table->lock.release();
    if (rc == -ENOMEM) out_of_memory(table);
    return rc;
}

int mblk_alloc_id(mblk_table* table, mblk** out, std::uint64_t first, std::uint64_t end,
                  std::uint64_t* hint) {
    if (first >= end) return -EEXIST;
    if (*hint < first || *hint >= end) *hint = first;
    const std::uint64_t start = *hint;
    for (;;) {
        const std::uint64_t candidate = *hint;
        *hint = candidate + 1 >= end ? first : candidate + 1;
        const int rc = mblk_lookup(out, table, candidate, mblk_create);
        if (rc == 0) {
            // A create-only lookup hands nothing back; take the new block.
            if (out) return mblk_lookup(out, table, candidate, mblk_find);
            return 0;
        }
        if (rc != -EEXIST) return rc;
        if (*hint == start) return -EEXIST;
    }
}

int mblk_for_each(mblk_table* table, mblk_visit_fn visit, void* context) {
    int previous = 0;
    for (std::uint32_t i = 0; i < MBLK_BUCKETS; ++i) {
        mblk* block = table->buckets[i];
        while (block) {
            mblk* next = block->chain_next;
            block->lookups.fetch_add(1);
            const int rc = visit(table, block, context, previous);
            if (rc != 0) return rc == 1 ? 0 : rc;
            previous = rc;
            block = next;
        }
    }
    return 0;
}

void mblk_get(mblk* block) {
    block->lookups.fetch_add(1);
}
void mblk_put(mblk* block) {
    block->lookups.fetch_sub(1);
}

int mblk_release(mblk_table* table, mblk* block) {
    table->lock.acquire();
    if (block->lookups.load() != 0) {
        table->lock.release();
        return -EBUSY;
    }
    mblk_record_drop(table, block, true);
    table->lock.release();
    return 0;
}

void mblk_put_release(mblk_table* table, mblk* block) {
    if (block->lookups.fetch_sub(1) == 1) mblk_release(table, block);
}

void mblk_release_all(mblk_table* table) {
    table->lock.acquire();
    while (mblk* block = table->head) mblk_record_drop(table, block, true);
    table->lock.release();
}

int mblk_find_by_data(mblk_table*, mblk* block, void* context, int) {
    auto* search = static_cast<mblk_data_search*>(context);
    mblk_put(block);
    if (block->data != search->page) return 0;
    search->found = block;
    return 1;
}

}  // namespace qvo::driver
