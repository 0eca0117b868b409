// The erase sequence of a groomed block and the unlinking of a block from
// the log's chain.
#include "driver/ftl/erase_leb.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/bdev/nand_request.h"
#include "driver/ftl/eb_note.h"
#include "driver/ftl/groom_control.h"
#include "driver/ftl/groom_exec.h"
#include "driver/ftl/groom_queues.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/log_setup.h"
#include "driver/ftl/mel.h"
#include "driver/ftl/vbmap.h"
#include "driver/port/kqvo_print.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

namespace {

constexpr int note_options_before = nand_opt_groomer | nand_opt_flush | nand_opt_high_priority;
constexpr int note_options_after = nand_opt_groomer | nand_opt_high_priority;

bool in_log(const qvo_log* log, std::uint16_t block) {
    return block != 0 && block != 0xFFFF && block >= log->first_block &&
           block < static_cast<std::uint32_t>(log->first_block) + log->block_count;
}

std::int32_t force_state(qvo_log* log, std::uint16_t block, leb_func_state to) {
    return kqvo_state_set(&log->ebs[block].func, to);
}

// The in-progress (phase 1) or done (phase 0) note of the erase.
int write_erase_note(qvo_log* log, std::uint16_t block, bool in_progress) {
    leb_state* l = leb_get(log->nd, block);
    log_erase_note note{};
    note.in_progress = in_progress;
    note.block = block;
    note.erase_count = l ? leb_word_load(l->erase_count) : 0;
    note.erase_time = l ? leb_word_load(l->erase_time) : 0;
    if (in_progress && l) {
        nand_bdev* b = nand_bdev_of(log->nd);
        const unsigned planes = b && b->geo.planes == 2 ? 2 : 1;
        for (unsigned bank = 0; bank < leb_max_banks; ++bank)
            for (unsigned j = 0; j < planes; ++j)
                note.bank_masks[bank * 2 + j] = l->bank_layouts[bank].mask;
    }
    std::uint8_t record[LOG_ERASE_NOTE_BYTES];
    const std::size_t length = log_erase_note_build(record, note);
    return nand_append_record(log->ap, record, static_cast<std::uint32_t>(length),
                              in_progress ? note_options_before : note_options_after, nullptr,
                              nullptr, 0);
}

// The block's erase-block note, whose place the log remembers.
int write_eb_note(qvo_log* log, std::uint16_t block) {
    std::uint8_t note[eb_note_bytes];
    if (int rc = eb_note_build(log->nd, note, block, false); rc != 0) return rc;
    std::uint64_t location = 0;
    const int rc =
        nand_append_record(log->ap, note, eb_note_bytes, note_options_after, &location, nullptr, 0);
    if (rc == 0)
        log->counts[block].note_address =
            groom_media_address(log, static_cast<std::uint16_t>(location & 0xFFFF),
                                static_cast<std::uint32_t>(location >> 32));
    return rc;
}

void return_to_pool(qvo_log* log, std::uint16_t block) {
    {
        kqvo_spin_guard lock(log->lock);
        leb_pool_insert(log->nd, block);
        log->erased_packets += log_block_packets(log, block);
        kqvo_state_set(&log->ebs[block].proc, QVO_LEB_PROC_NORMAL);
        log_check_thresholds(log);
    }
    if (groom_control* gc = log->gc) {
        ++gc->blocks_erased;
        gc->bytes_erased += leb_capacity_cached(log->nd, block);
        gc_free_space_check(log, log_free_packets(log));
    }
    if (log->events && log->events->space_freed) log->events->space_freed(log);
}

}  // namespace

std::int32_t leb_func_set_retired(qvo_log* log, std::uint16_t block) {
    return force_state(log, block, QVO_LEB_FUNC_RETIRED);
}

std::int32_t leb_func_set_corrupt(qvo_log* log, std::uint16_t block) {
    return force_state(log, block, QVO_LEB_FUNC_CORRUPT);
}

int log_unlink_eb(qvo_log* log, std::uint16_t block) {
    if (!in_log(log, block)) {
        kqvo_print("%s: invalid LEB %4u (valid range %4u-%4u).\n", 3, log_name(log), block,
                   log->first_block, log->first_block + log->block_count - 1);
        kqvo_print("%s: Internal software error.\n", 3, log_name(log));
        return -EINVAL;
    }
    {
        kqvo_spin_guard lock(log->lock);
        log_eb& eb = log->ebs[block];
        const bool linked = eb.prev != 0xFFFF || eb.next != 0xFFFF || log->head == block;
        if (in_log(log, eb.prev)) log->ebs[eb.prev].next = eb.next;
        if (in_log(log, eb.next)) log->ebs[eb.next].prev = eb.prev;
        if (log->head == block) log->head = eb.next;
        if (log->tail == block) std::atomic_ref(log->tail).store(eb.prev);
        if (linked) {
            if (log->used_blocks) --log->used_blocks;
            log->linked_packets -=
                std::min<std::uint64_t>(log->linked_packets, log_block_packets(log, block));
        }
        eb.prev = eb.next = 0xFFFF;
    }
    groom_control* gc = log->gc;
    if (gc && gc->vbm) {
        if (int rc = vbmap_zero_leb(gc->vbm, block); rc != 0) {
            kqvo_print("%s: failed to clear digest for EB %u. (%d)\n", 3, log_name(log), block, rc);
            kqvo_print("%s: Internal software error.\n", 3, log_name(log));
            return rc;
        }
    }
    return 0;
}

int leb_erase_postprocess(qvo_log* log, std::uint16_t block) {
    const mel_context context{};
    const int rc = mel_handle_ecc_events(log->nd, block, &context);
    if (rc < 0) {
        kqvo_print("%s: mel_handle_ecc_events failed on EB %4u (%d)\n", 3, log_name(log), block,
                   rc);
        return rc;
    }
    leb_reset_pads(log->nd, block);
    return 0;
}

void leb_erase(qvo_log* log, std::uint16_t block) {
    // Host reads that found the block before its data moved finish first.
    while (std::atomic_ref(log->ebs[block].busy).load() > 0) qvo::kernel::clock_delay_us(1000);
    const char* what = nullptr;
    int rc = log_unlink_eb(log, block);
    if (rc != 0) what = "Unable to unlink";
    if (!what) {
        std::atomic_ref(log->erasing_block).store(block);
        rc = write_erase_note(log, block, true);
        if (rc != 0) what = "Unable to write admin data (EN 1)";
    }
    if (!what) {
        rc = nand_erase_eb(log->nd, block, nullptr, NAND_REQ_HIGH_PRIORITY | NAND_REQ_GROOMER);
        std::atomic_ref(log->erasing_block).store(0xFFFF);
        if (rc == -ENOMEM || rc == -EINVAL) what = "Unable to initiate erase";
    }
    if (!what && (rc = write_erase_note(log, block, false)) != 0)
        what = "Unable to write admin data (EN 2)";
    if (!what && (rc = leb_erase_postprocess(log, block)) != 0)
        what = "Unable to post-process erase";
    if (!what && (rc = write_eb_note(log, block)) != 0) what = "Unable to write admin data (LR 3)";
    if (what) {
        kqvo_print("%s: %s EB %4u (%d). Failing log.\n", 3, log_name(log), what, block, rc);
        log_fail(log, log_fail_invalid_block);
        return;
    }
    leb_state* l = leb_get(log->nd, block);
    if (block >= log->blocks || !l || l->reserved != 0) {
        leb_func_set_retired(log, block);
        return;
    }
    if (!leb_func_change(&log->ebs[block],
                         leb_func_bit(QVO_LEB_FUNC_CLOSED) | leb_func_bit(QVO_LEB_FUNC_CORRUPT),
                         QVO_LEB_FUNC_ERASED)) {
        kqvo_print("%s: invalid state transition from %s->QVO_LEB_FUNC_ERASED\n", 3, log_name(log),
                   leb_func_state_name(leb_func_get(&log->ebs[block])));
        log_fail(log, log_fail_invalid_block);
        return;
    }
    return_to_pool(log, block);
}

int eb_notes_rewrite(qvo_log* log, std::uint16_t block) {
    const std::uint64_t first = groom_media_address(log, block, 0);
    const std::uint64_t end = first + log->packets_per_eb + 1;
    for (std::uint32_t b = log->first_block;
         b < static_cast<std::uint32_t>(log->first_block) + log->block_count; ++b) {
        const std::uint64_t at = log->counts[b].note_address;
        if (at < first || at >= end) continue;
        if (leb_func_get(&log->ebs[b]) != QVO_LEB_FUNC_ERASED) continue;
        if (int rc = write_eb_note(log, static_cast<std::uint16_t>(b)); rc != 0) return rc;
    }
    return 0;
}

}  // namespace qvo::driver
