#include "driver/ftl/log_inflight.h"

#include "driver/port/kqvo_wait.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace qvo::driver {

namespace {

constexpr std::uint32_t most_buckets = 4096;
constexpr std::uint64_t full_table_sectors = 0x1FFC000;
constexpr std::uint64_t least_span = 8188;

std::uint32_t bucket_of(const log_inflight* t, std::uint64_t lba) {
    std::uint64_t b = t->span ? lba / t->span : 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(t->buckets - 1, b));
}

void link(log_inflight_bucket* b, log_inflight_entry* e) {
    kqvo_spin_guard lock(b->lock);
    e->prev = nullptr;
    e->next = b->head;
    if (b->head) b->head->prev = e;
    b->head = e;
}

void unlink(log_inflight_bucket* b, log_inflight_entry* e) {
    kqvo_spin_guard lock(b->lock);
    if (e->prev)
        e->prev->next = e->next;
    else if (b->head == e)
        b->head = e->next;
    if (e->next) e->next->prev = e->prev;
    e->next = e->prev = nullptr;
}

struct best_overlap {
    bool found = false;
    std::uint64_t start = 0, count = 0;
};

void scan(log_inflight_bucket* b, std::uint64_t start, std::uint64_t count, best_overlap* best) {
    kqvo_spin_guard lock(b->lock);
    for (log_inflight_entry* e = b->head; e; e = e->next) {
        if (e->start >= start + count || e->start + e->count <= start) continue;
        if (!best->found || e->start < best->start ||
            (e->start == best->start && e->count > best->count))
            *best = {true, e->start, e->count};
    }
}

}  // namespace

int log_inflight_init(log_inflight* t, std::uint64_t sectors) {
    std::uint32_t buckets = most_buckets;
    if (sectors < full_table_sectors)
        while (buckets > 1 && sectors / buckets < least_span) buckets /= 2;
    t->buckets = buckets;
    t->span = std::max<std::uint64_t>(1, sectors / buckets);
    t->table = new (std::nothrow) log_inflight_bucket[buckets];
    if (!t->table) {
        t->buckets = 0;
        return -ENOMEM;
    }
    t->large.head = nullptr;
    t->large_count = 0;
    return 0;
}

void log_inflight_fini(log_inflight* t) {
    delete[] t->table;
    t->table = nullptr;
    t->buckets = 0;
}

void log_inflight_add(log_inflight* t, log_inflight_entry* e) {
    if (e->count > log_inflight_large) {
        e->bucket = -1;
        link(&t->large, e);
        std::atomic_ref(t->large_count).fetch_add(1);
        return;
    }
    e->bucket = static_cast<std::int32_t>(bucket_of(t, e->start));
    link(&t->table[e->bucket], e);
}

void log_inflight_remove(log_inflight* t, log_inflight_entry* e) {
    if (e->bucket < 0) {
        unlink(&t->large, e);
        std::atomic_ref(t->large_count).fetch_sub(1);
        return;
    }
    unlink(&t->table[e->bucket], e);
}

std::uint64_t log_inflight_overlap(log_inflight* t, std::uint64_t start, std::uint64_t count,
                                   std::uint64_t* offset) {
    if (count == 0 || !t->table) return 0;
    best_overlap best;
    if (std::atomic_ref(t->large_count).load() > 0) scan(&t->large, start, count, &best);
    // A bucketed write is at most 2048 sectors long, so one that overlaps
    // starts no earlier than start - 2047.
    const std::uint32_t first =
        bucket_of(t, start > log_inflight_large - 1 ? start - (log_inflight_large - 1) : 0);
    const std::uint32_t last = bucket_of(t, start + count - 1);
    for (std::uint32_t i = first; i <= last; ++i) scan(&t->table[i], start, count, &best);
    if (!best.found) return 0;
    if (best.start < start) {
        if (offset) *offset = 0;
        return std::min(count, best.start + best.count - start);
    }
    if (offset) *offset = best.start - start;
    return std::min(start + count - best.start, best.count);
}

}  // namespace qvo::driver
