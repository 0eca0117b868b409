#include "driver/ftl/qvo_log.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

#include "driver/bdev/leb_state.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

namespace {

bool change(kqvo_state* s, std::uint32_t from_mask, std::int32_t to) {
    bool woke = false;
    {
        kqvo_spin_guard lock(s->lock);
        if (s->state < 0 || s->state > 31 || !(from_mask & (1u << s->state))) return false;
        woke = s->state != to;
        s->state = to;
    }
    if (woke) kqvo_cv_broadcast(&s->waiters);
    return true;
}

std::int32_t get(kqvo_state* s) {
    kqvo_spin_guard lock(s->lock);
    return s->state;
}

}  // namespace

const char* qvo_log_state_name(std::int32_t state) {
    static const char* const names[] = {
        "QVO_LOG_INVALID",
        "QVO_LOG_SETUP",
        "QVO_LOG_READING_EBS",
        "QVO_LOG_LINKING_EBS",
        "QVO_LOG_SCANNING",
        "QVO_LOG_RUNNING",
        "QVO_LOG_COMPACTING",
        "QVO_LOG_AGENTS_QUIESCING",
        "QVO_LOG_AGENTS_STOPPED",
        "QVO_LOG_STOPPED",
        "QVO_LOG_UNRECOVERABLE_ERROR",
    };
    return state >= 0 && state <= QVO_LOG_UNRECOVERABLE_ERROR ? names[state] : names[0];
}

const char* leb_func_state_name(std::int32_t state) {
    static const char* const names[] = {"INVALID", "UNKNOWN", "ERASED", "WRITING",
                                        "CLOSED",  "CORRUPT", "RETIRED"};
    return state >= 0 && state <= QVO_LEB_FUNC_RETIRED ? names[state] : names[0];
}

const char* log_name(const qvo_log* log) {
    return log && log->nd ? log->nd->name : "qvo?";
}

bool log_state_change(qvo_log* log, std::uint32_t from_mask, qvo_log_state to) {
    return change(&log->state, from_mask, to);
}

std::int32_t log_state_get(qvo_log* log) {
    return get(&log->state);
}

bool leb_func_change(log_eb* eb, std::uint32_t from_mask, leb_func_state to) {
    return change(&eb->func, from_mask, to);
}

std::int32_t leb_func_get(log_eb* eb) {
    return get(&eb->func);
}

void leb_close(qvo_log* log, std::uint16_t block) {
    if (block == 0xFFFF || block >= log->blocks) return;
    leb_func_change(&log->ebs[block],
                    leb_func_bit(QVO_LEB_FUNC_WRITING) | leb_func_bit(QVO_LEB_FUNC_CLOSED),
                    QVO_LEB_FUNC_CLOSED);
}

std::int32_t leb_force_closed(log_eb* eb) {
    std::int32_t found;
    {
        kqvo_spin_guard lock(eb->func.lock);
        found = eb->func.state;
        eb->func.state = QVO_LEB_FUNC_CLOSED;
    }
    if (found != QVO_LEB_FUNC_CLOSED) kqvo_cv_broadcast(&eb->func.waiters);
    return found;
}

std::uint32_t log_index_packets(const qvo_log* log, std::uint32_t usable_packets) {
    if (log->format.fast_rescan != 1 || !log->geometry.payload_size) return 0;
    const std::uint64_t bytes = 8ull * (usable_packets + 5);
    return static_cast<std::uint32_t>((bytes + log->geometry.payload_size - 1) /
                                      log->geometry.payload_size);
}

std::uint32_t log_block_packets(qvo_log* log, std::uint16_t block) {
    if (!log->nd || !log->geometry.packet_size) return 0;
    std::uint64_t end = leb_packet_area_end(log->nd, block, log->geometry);
    return end > log->geometry.header_size
               ? static_cast<std::uint32_t>((end - log->geometry.header_size) /
                                            log->geometry.packet_size)
               : 0;
}

std::uint64_t log_free_packets(qvo_log* log) {
    for (;;) {
        const std::uint16_t tail = std::atomic_ref(log->tail).load();
        std::uint64_t free = std::atomic_ref(log->erased_packets).load();
        if (tail != 0xFFFF && tail < log->blocks) {
            const std::int64_t usable = log_block_packets(log, tail);
            const std::int64_t valid = std::atomic_ref(log->counts[tail].valid).load();
            const std::int64_t left =
                usable - valid - log_index_packets(log, static_cast<std::uint32_t>(usable));
            if (left > 0) free += static_cast<std::uint64_t>(left);
        }
        // The append point may have moved on meanwhile: the figure counts
        // one tail only when it stayed the same.
        if (std::atomic_ref(log->tail).load() == tail) return free;
    }
}

int log_order_index_build(qvo_log* log) {
    const std::uint32_t n = log->blocks + 1;
    if (!log->order_rank || !log->order_block) {
        delete[] log->order_rank;
        delete[] log->order_block;
        log->order_rank = new (std::nothrow) std::uint16_t[n];
        log->order_block = new (std::nothrow) std::uint16_t[n];
        if (!log->order_rank || !log->order_block) {
            delete[] log->order_rank;
            delete[] log->order_block;
            log->order_rank = log->order_block = nullptr;
            return -ENOMEM;
        }
    }
    for (std::uint32_t i = 0; i < n; ++i) log->order_rank[i] = log->order_block[i] = 0xFFFF;
    std::uint16_t b = log->head;
    for (std::uint32_t rank = 0; rank < log->used_blocks && b != 0xFFFF && b < log->blocks;
         ++rank) {
        log->order_rank[b] = static_cast<std::uint16_t>(rank);
        log->order_block[rank] = b;
        b = log->ebs[b].next;
    }
    return 0;
}

}  // namespace qvo::driver
