#include "driver/ftl/log_setup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "driver/bdev/append_point.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/scrambler.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/log_geometry.h"
#include "driver/ftl/log_packet.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t opener_offset = 96;
constexpr std::int32_t attach_failed = 10;

const char* dev_name(const qvo_log* log) {
    return log_name(log);
}

// Media hook slot 0: the append point needs its next block.
int hook_alloc(void* ctx, append_point*, std::uint16_t* block, std::uint8_t* header,
               std::uint32_t room, std::uint32_t* bytes) {
    return log_alloc_erased_eb(static_cast<qvo_log*>(ctx), block, header, room, bytes);
}

void hook_block_urgent(void* ctx, std::uint16_t block) {
    auto* log = static_cast<qvo_log*>(ctx);
    if (leb_state* l = leb_get(log->nd, block)) std::atomic_ref(l->flags).fetch_or(leb_flag_scan);
}

void hook_block_groom(void* ctx, std::uint16_t block) {
    auto* log = static_cast<qvo_log*>(ctx);
    if (leb_state* l = leb_get(log->nd, block)) std::atomic_ref(l->flags).fetch_or(leb_flag_groom);
}

// Media hook slot 4: a failed channel fails the log (hardware failure).
void hook_hw_failure(void* ctx, int state) {
    if (state == 4) log_fail(static_cast<qvo_log*>(ctx), log_fail_hardware);
}

bool usable(nand_dev* nd, std::uint32_t block) {
    leb_state* l = leb_get(nd, block);
    return l && l->reserved == 0;
}

void free_arrays(qvo_log* log) {
    delete[] log->ebs;
    delete[] log->counts;
    delete[] log->order_rank;
    delete[] log->order_block;
    log->ebs = nullptr;
    log->counts = nullptr;
    log->order_rank = log->order_block = nullptr;
    log->blocks = 0;
}

// REQUIRES: log->lock held.
void pool_insert(qvo_log* log, std::uint16_t block) {
    leb_pool_insert(log->nd, block);
    log->erased_packets += log_block_packets(log, block);
    kqvo_state_set(&log->ebs[block].proc, 0);
}

}  // namespace

int log_init(qvo_log* log, nand_dev* nd, const log_format_record& format, const log_events* events,
             log_header_builder header_build) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || !b->geometry_built || !b->lebs) return -EINVAL;
    std::uint32_t first = 0xFFFF, last = 0;
    for (std::uint32_t i = 0; i < b->geo.num_erase_blocks && i < b->leb_count; ++i)
        if (usable(nd, i)) {
            first = std::min(first, i);
            last = i;
        }
    if (first == 0xFFFF) return -EINVAL;
    log->nd = nd;
    std::strncpy(log->name, "data", sizeof log->name - 1);
    log->format = format;
    log->events = events;
    log->header_build = header_build;
    log->flags = 0;
    kqvo_state_init(&log->state, QVO_LOG_SETUP);

    log->blocks = b->leb_count;
    log->ebs = new (std::nothrow) log_eb[log->blocks];
    log->counts = new (std::nothrow) log_eb_counts[log->blocks];
    if (!log->ebs || !log->counts) {
        free_arrays(log);
        return -ENOMEM;
    }
    for (std::uint32_t i = 0; i < log->blocks; ++i) {
        kqvo_state_init(&log->ebs[i].func, QVO_LEB_FUNC_UNKNOWN);
        kqvo_state_init(&log->ebs[i].proc, 0);
    }

    // The grid of the format's sector size becomes the device's.
    log_geometry_init(&log->geometry, b->geo, format.sector_size);
    b->geo.default_geometry = log->geometry;
    for (std::uint32_t i = 0; i < b->leb_count; ++i)
        b->capacity_cache[i][1] = 0;  // packet-area ends of the old grid
    b->index_mode = format.fast_rescan == 1 ? 1 : 2;
    // No index groups: a block closed early is not padded out (a whole
    // block of filler would take more in-flight page records than the
    // window has); its footer is written only when the close reaches the
    // last bank page.
    b->index_group_pages = 0;

    log->ap = append_point_alloc(nd, "", log->geometry, true);
    if (!log->ap) {
        free_arrays(log);
        return -ENOMEM;
    }
    log->packets_per_eb = log_packets_per_eb(b->geo, log->geometry);
    log->note_span = log->packets_per_eb + 1;
    log->last_note_position =
        static_cast<std::uint64_t>(last) * log->note_span + log->packets_per_eb - 1 + 16;
    const std::uint64_t requested = format.sectors;
    log_capacity c =
        log_capacity_estimate(b->geo, format.sector_size, requested, format.fast_rescan);
    log->thresholds[0] = c.requested_margin_u;
    log->thresholds[1] = c.requested_margin_s;
    log->thresholds[2] = c.blended;
    log->warned = false;
    log->head = log->tail = log->erasing_block = 0xFFFF;
    log->used_blocks = 0;
    log->linked_packets = log->erased_packets = 0;
    log->first_block = static_cast<std::uint16_t>(first);
    log->block_count = static_cast<std::uint16_t>(last - first + 1);
    kqvo_print("%s: setting channel range %s to [%u .. %u]\n", 1, nd->name, log->name, first, last);

    const std::uint64_t sectors = format.logical_sectors ? format.logical_sectors : format.sectors;
    if (log_inflight_init(&log->inflight, sectors) != 0) {
        log_destroy(log);
        return -ENOMEM;
    }
    b->hooks = media_hooks{.alloc_erased_eb = hook_alloc,
                           .block_urgent = hook_block_urgent,
                           .block_groom = hook_block_groom,
                           .hw_failure = hook_hw_failure,
                           .ctx = log};
    return 0;
}

void log_destroy(qvo_log* log) {
    if (nand_bdev* b = log->nd ? nand_bdev_of(log->nd) : nullptr) {
        if (b->hooks.ctx == log) b->hooks = media_hooks{};
        if (b->default_ap == log->ap) b->default_ap = nullptr;
    }
    append_point_free(log->ap);
    log->ap = nullptr;
    log_inflight_fini(&log->inflight);
    kqvo_state_set(&log->state, QVO_LOG_SETUP);
    free_arrays(log);
}

int log_relink(qvo_log* log) {
    if (!log_state_change(log, log_state_bit(QVO_LOG_SETUP), QVO_LOG_READING_EBS)) return -EINVAL;
    const std::uint32_t end = static_cast<std::uint32_t>(log->first_block) + log->block_count;
    int corrupt = 0, foreign = 0;
    std::uint16_t head = 0xFFFF, tail = 0xFFFF;
    for (std::uint32_t i = log->first_block; i < end; ++i) {
        const std::int32_t f = leb_func_get(&log->ebs[i]);
        if (f == QVO_LEB_FUNC_ERASED || f == QVO_LEB_FUNC_RETIRED) continue;
        if (f == QVO_LEB_FUNC_CORRUPT) {
            ++corrupt;
            continue;
        }
        if (log->ebs[i].format_id != log->format.format_id) {
            ++foreign;
            continue;
        }
        if (head == 0xFFFF || log->ebs[i].sequence < log->ebs[head].sequence)
            head = static_cast<std::uint16_t>(i);
        if (tail == 0xFFFF || log->ebs[i].sequence > log->ebs[tail].sequence)
            tail = static_cast<std::uint16_t>(i);
    }
    int rc = 0;
    if (corrupt >= 2) {
        kqvo_print("%s: Too many corrupt lebs (%d).\n", 3, dev_name(log), corrupt);
        rc = -EINVAL;
    } else if (foreign) {
        if (nand_bdev* b = nand_bdev_of(log->nd)) b->format_invalid = true;
        rc = -EINVAL;
    }
    if (rc != 0) {
        kqvo_print("%s: Failed attach for %s while relinking.\n", 3, dev_name(log), log->name);
        return rc;
    }
    {
        kqvo_spin_guard lock(log->lock);
        log->head = head;
        log->tail = 0xFFFF;
        log->used_blocks = 0;
        log->linked_packets = 0;
        std::uint16_t current = head;
        while (current != 0xFFFF) {
            log_eb& eb = log->ebs[current];
            eb.prev = log->tail;
            eb.next = 0xFFFF;
            if (log->tail != 0xFFFF) log->ebs[log->tail].next = current;
            log->tail = current;
            ++log->used_blocks;
            log->linked_packets += log_block_packets(log, current);
            leb_force_closed(&eb);
            if (current == tail) break;
            // The next block in log order: the smallest sequence above this one.
            std::uint16_t next = 0xFFFF;
            for (std::uint32_t i = log->first_block; i < end; ++i) {
                const std::int32_t f = leb_func_get(&log->ebs[i]);
                if (f == QVO_LEB_FUNC_ERASED || f == QVO_LEB_FUNC_CORRUPT ||
                    f == QVO_LEB_FUNC_RETIRED)
                    continue;
                if (log->ebs[i].format_id != log->format.format_id ||
                    log->ebs[i].sequence <= eb.sequence)
                    continue;
                if (next == 0xFFFF || log->ebs[i].sequence < log->ebs[next].sequence)
                    next = static_cast<std::uint16_t>(i);
            }
            current = next;
        }
    }
    if (log_order_index_build(log) != 0) return -ENOMEM;
    return log_state_change(log, log_state_bit(QVO_LOG_READING_EBS), QVO_LOG_LINKING_EBS) ? 0 : -EINVAL;
}

int log_link_erased(qvo_log* log) {
    kqvo_spin_guard lock(log->lock);
    std::uint16_t block;
    while (leb_pool_take(log->nd, &block) == 0) {
    }
    log->erased_packets = 0;
    const std::uint32_t end = static_cast<std::uint32_t>(log->first_block) + log->block_count;
    for (std::uint32_t i = log->first_block; i < end; ++i)
        if (leb_func_get(&log->ebs[i]) == QVO_LEB_FUNC_ERASED)
            pool_insert(log, static_cast<std::uint16_t>(i));
    log_check_thresholds(log);
    return 0;
}

int log_alloc_erased_eb(qvo_log* log, std::uint16_t* out_block, std::uint8_t* header,
                        std::uint32_t header_room, std::uint32_t* out_header_bytes) {
    nand_dev* nd = log->nd;
    std::uint16_t block = 0xFFFF;
    std::uint64_t sequence;
    {
        kqvo_spin_guard lock(log->lock);
        for (;;) {
            if (leb_pool_take(nd, &block) != 0) {
                block = 0xFFFF;
                break;
            }
            const std::uint32_t packets = log_block_packets(log, block);
            log->erased_packets -= std::min<std::uint64_t>(log->erased_packets, packets);
            const std::int32_t f = leb_func_get(&log->ebs[block]);
            if (f == QVO_LEB_FUNC_ERASED) break;
            kqvo_print("%s: EB %4u in invalid state %s for append allocation\n", 3, dev_name(log),
                       block, leb_func_state_name(f));
            block = 0xFFFF;
            log->lock.release();
            log_fail(log, log_fail_invalid_block);
            log->lock.acquire();
            break;
        }
        if (block == 0xFFFF) {
            log->lock.release();
            kqvo_print("%s: Unable to allocate erased EB\n", 3, dev_name(log));
            log->lock.acquire();
            return -ENOSPC;
        }
        const std::uint16_t old = log->tail;
        if (old != 0xFFFF) {
            log_eb_counts& c = log->counts[old];
            c.peak_valid = std::max<std::uint32_t>(
                c.peak_valid, static_cast<std::uint32_t>(std::max(0, c.valid)));
            leb_close(log, old);
        }
        if (!leb_func_change(&log->ebs[block], leb_func_bit(QVO_LEB_FUNC_ERASED),
                             QVO_LEB_FUNC_WRITING)) {
            const std::int32_t f = leb_func_get(&log->ebs[block]);
            log->lock.release();
            kqvo_print("%s: Unable to transition new EB (%d) to appending state from state %s\n", 3,
                       dev_name(log), block, leb_func_state_name(f));
            log->lock.acquire();
            return -EIO;
        }
        log_eb& eb = log->ebs[block];
        eb.prev = old;
        eb.next = 0xFFFF;
        if (old != 0xFFFF)
            log->ebs[old].next = block;
        else
            log->head = block;
        sequence =
            (old != 0xFFFF ? log->ebs[old].sequence : log->last_sequence) + log_sequence_step;
        eb.sequence = sequence;
        eb.format_id = log->format.format_id;
        eb.trim_start = eb.bitmap_position = sequence << 24;
        log->last_sequence = sequence;
        leb_scrambler_seed_new(nd, block);
        if (leb_state* l = leb_get(nd, block))
            l->erase_time = static_cast<std::uint32_t>(std::time(nullptr));
        ++log->used_blocks;
        log->linked_packets += log_block_packets(log, block);
        std::atomic_ref(log->tail).store(block);
        log_check_thresholds(log);
    }
    // The header area: filler, the opener's label (the owner's builder adds
    // the header record and the opener's fields).
    const std::uint32_t bytes = std::min(log->geometry.header_size, header_room);
    std::memset(header, LOG_OP_FILL, bytes);
    if (bytes >= opener_offset + LOG_LABEL_BYTES)
        log_label_write(header + opener_offset, LOG_OP_EB_OPENER, SYS_LBA_EB_OPENER + block);
    if (log->header_build)
        log->header_build(log, block, sequence, std::atomic_ref(log->erasing_block).load(), header,
                          bytes);
    *out_block = block;
    *out_header_bytes = bytes;
    return 0;
}

void log_fail(qvo_log* log, int reason) {
    if (log_state_get(log) == QVO_LOG_UNRECOVERABLE_ERROR) return;
    if (log->events && log->events->failed)
        log->events->failed(log, reason);
    else
        kqvo_print("%s: Internal software error (%s)\n", 3, dev_name(log), log->name);
    kqvo_state_set(&log->state, QVO_LOG_UNRECOVERABLE_ERROR);
    if (nand_bdev* b = nand_bdev_of(log->nd)) nand_bdev_attach_set(b, attach_failed);
}

std::uint64_t log_usable_capacity(qvo_log* log) {
    const std::uint64_t c = log->erased_packets + log->linked_packets;
    const std::uint64_t s = log->format.sector_size;
    if (log->format.fast_rescan != 1) return c;
    return s > 8 ? c * s / (s - 8) : 0;
}

void log_check_thresholds(qvo_log* log) {
    const std::uint64_t u = log_usable_capacity(log);
    if (u < log->thresholds[0]) {
        if (log->events && log->events->capacity) log->events->capacity(log, 1);
    } else if (u < log->thresholds[1]) {
        if (log->events && log->events->capacity) log->events->capacity(log, 0);
    } else if (u < log->thresholds[2] && !log->warned) {
        kqvo_print(
            "%s: WARNING: The Nimbrel is close to wearing out - reduced-write mode is triggered "
            "when reserve "
            "is depleted.  Formatting to a smaller size will free up reserve.\n",
            2, dev_name(log));
        log->warned = true;
    }
}

std::uint64_t log_position_since(qvo_log* log, std::uint32_t t) {
    kqvo_spin_guard lock(log->lock);
    std::int64_t d = 0;
    for (std::uint16_t b = log->tail; b != 0xFFFF;) {
        leb_state* l = leb_get(log->nd, b);
        const std::int64_t s = l ? l->erase_time : 0;
        d = std::min(d, s);
        if (s - d < t) return log->ebs[b].sequence << 24;
        const std::uint16_t older = log->ebs[b].prev;
        if (older != 0xFFFF) {
            leb_state* lo = leb_get(log->nd, older);
            const std::int64_t s2 = lo ? lo->erase_time : 0;
            if (s < s2) d += s2 - s;  // a clock set back must not stop the walk early
        }
        b = older;
    }
    return 0;
}

int log_check_sequence(qvo_log* log, std::uint16_t first, std::uint16_t last,
                       std::uint64_t sequence) {
    if (first == 0xFFFF) return 0;
    if (first >= log->blocks) {
        kqvo_print("Invalid start eb: %d\n", 3, first);
        return -EINVAL;
    }
    for (std::uint16_t b = first; b != 0xFFFF; b = log->ebs[b].next) {
        if (log->ebs[b].sequence != sequence) {
            kqvo_print("Metadata sequence mismatch: eb: %d %llu != %llu start: %d end: %d\n", 3, b,
                       static_cast<unsigned long long>(log->ebs[b].sequence),
                       static_cast<unsigned long long>(sequence), first, last);
            return -EAGAIN;
        }
        if (b == last) break;
        sequence += log_sequence_step;
    }
    return 0;
}

}  // namespace qvo::driver
