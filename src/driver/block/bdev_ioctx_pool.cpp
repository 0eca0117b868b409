// I/O context pools: each disk's block requests, preallocated from the
// layer's cache and grown one record at a time up to qvo_max_num_bios.
#include <cstring>

#include "driver/bdev/nand_request.h"
#include "driver/block/bdev_disk.h"
#include "driver/port/kqvo_param.h"
#include "platform/kernel/cpu.h"

namespace qvo::driver {

namespace {

std::uint64_t record_bytes(const bdev_ioctx_pool* pool) {
    return sizeof(kqvo_bio) + (static_cast<std::uint64_t>(pool->sg_entries) + 1) * 16;
}

// A new zeroed record owned by the pool, counted in its accounting; none
// when the cache has none. REQUIRES: the pool lock or a pool not yet shared.
kqvo_bio* record_make(bdev_ioctx_pool* pool) {
    auto* bio = static_cast<kqvo_bio*>(kqvo_cache_alloc(bdev_bio_cache()));
    if (!bio) return nullptr;
    std::memset(static_cast<void*>(bio), 0, sizeof *bio);
    bio->pool = pool;
    if (pool->accounting) mem_stat_add(pool->accounting, 1, record_bytes(pool));
    return bio;
}

void record_push(bdev_ioctx_pool* pool, kqvo_bio* bio) {
    bio->pool_next = pool->free_list;
    pool->free_list = bio;
}

}  // namespace

int bdev_ioctx_pool_create(bdev_ioctx_pool** out, nand_dev* nd, std::uint32_t entries,
                           mem_stat* accounting) {
    *out = nullptr;
    auto* pool = new (std::nothrow) bdev_ioctx_pool;
    if (!pool) return -12;
    pool->nd = nd;
    pool->sg_entries = static_cast<std::int32_t>(entries);
    pool->accounting = accounting;
    const int wanted = qvo_min_num_bios > 0 ? qvo_min_num_bios : 0;
    for (int i = 0; i < wanted; ++i) {
        kqvo_bio* bio = record_make(pool);
        if (!bio) {
            bdev_ioctx_pool_destroy(pool);
            return -12;
        }
        record_push(pool, bio);
        ++pool->free_count;
        ++pool->total;
    }
    *out = pool;
    return 0;
}

void bdev_ioctx_pool_destroy(bdev_ioctx_pool* pool) {
    if (!pool) return;
    pool->lock.acquire();
    while (pool->free_count < pool->total) {
        pool->threshold = pool->total;
        ++pool->waiters;
        kqvo_cv_timedwait(&pool->allocators, &pool->lock, KQVO_WAIT_FOREVER, false);
    }
    kqvo_bio* bio = pool->free_list;
    pool->free_list = nullptr;
    pool->lock.release();
    while (bio) {
        kqvo_bio* next = bio->pool_next;
        kqvo_cache_free(bdev_bio_cache(), bio);
        if (pool->accounting) mem_stat_add(pool->accounting, -1, record_bytes(pool));
        bio = next;
    }
    delete pool;
}

int bdev_ioctx_alloc(bdev_ioctx_pool* pool, bdev_disk* disk, kqvo_bio** out) {
    *out = nullptr;
    pool->lock.acquire();
    if (pool->closing) {
        pool->lock.release();
        return -5;
    }
    while (pool->free_count < pool->threshold) {
        if (pool->total < qvo_max_num_bios) {
            kqvo_bio* bio = record_make(pool);
            if (!bio) {
                pool->lock.release();
                return -12;
            }
            record_push(pool, bio);
            ++pool->free_count;
            ++pool->total;
            continue;
        }
        ++pool->waiters;
        kqvo_cv_timedwait(&pool->allocators, &pool->lock, KQVO_WAIT_FOREVER, false);
        if (pool->closing) {
            pool->lock.release();
            return -5;
        }
    }
    kqvo_bio* bio = pool->free_list;
    pool->free_list = bio->pool_next;
    --pool->free_count;
    ++pool->in_use;
    pool->lock.release();

    bio->issuing_disk = bio->executing_disk = disk;
    veltra_ioctx* ctx = nand_request_alloc(pool->nd, NAND_ALLOC_MAY_SLEEP);
    if (!ctx) {
        bdev_ioctx_free(pool, bio);
        return -12;
    }
    bio->holder = ctx;
    bio->data = ctx->sgl;
    bio->map = nullptr;
    bio->pool_next = nullptr;
    bio->status = 0;
    bio->flags = 0;
    bio->command = KQVO_BIO_CMD_NONE;
    bio->cpu = ctx->cpu;
    bio->callback = nullptr;
    bio->callback_ctx = nullptr;
    bio->start_time = 0;
    bio->unmapped_bytes = 0;
    bio->trim_cookie = KQVO_BIO_TRIM_ALL;
    bio->address = ~0ull;
    bio->length = 0;
    bio->next = nullptr;
    bio->inflight = log_inflight_entry{};
    // The NAND request knows it belongs to a block request.
    ctx->req->callback_ctx = bio;
    *out = bio;
    return 0;
}

void bdev_ioctx_free(bdev_ioctx_pool* pool, kqvo_bio* bio) {
    bio->holder = nullptr;
    bio->data = nullptr;
    pool->lock.acquire();
    record_push(pool, bio);
    ++pool->free_count;
    if (pool->free_count >= pool->threshold && pool->waiters > 0) {
        --pool->waiters;
        kqvo_cv_signal(&pool->allocators);
    }
    --pool->in_use;
    if (pool->closing && pool->in_use == 0) kqvo_cv_broadcast(&pool->closer);
    pool->lock.release();
}

void bdev_ioctx_pool_close(bdev_ioctx_pool* pool) {
    pool->lock.acquire();
    pool->closing = true;
    while (pool->in_use > 0)
        kqvo_cv_timedwait(&pool->closer, &pool->lock, KQVO_WAIT_FOREVER, false);
    pool->lock.release();
}

void bdev_ioctx_pool_reopen(bdev_ioctx_pool* pool) {
    pool->lock.acquire();
    pool->closing = false;
    pool->lock.release();
}

}  // namespace qvo::driver
