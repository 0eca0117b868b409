// Detaching a device and saving its metadata.
#include "driver/block/bdev_detach.h"

#include <cerrno>
#include <cstdio>

#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/block/bdev_attach.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_io.h"
#include "driver/block/bdev_state.h"
#include "driver/block/vsu.h"
#include "driver/ftl/groom_control.h"
#include "driver/ftl/checkpoint.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/lrbtree_build.h"
#include "driver/ftl/mblk_table.h"
#include "driver/ftl/qvo_log.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

// The packets a checkpoint needs against what the log has free.
struct metadata_space {
    std::uint64_t per_block;  // packets of one erase block
    std::uint64_t needed;     // the metadata blocks and two erase blocks
    std::uint64_t free;
};

metadata_space measure(bdev_instance* inst) {
    qvo_log* log = &inst->log;
    metadata_space s;
    s.per_block = log->packets_per_eb;
    const std::uint64_t footprint =
        static_cast<std::uint64_t>(inst->blocks ? inst->blocks->count : 0) *
        mblk_packets(log->geometry.payload_size);
    s.needed = footprint + 2 * s.per_block;
    s.free = log_free_packets(log);
    return s;
}

bool fits(bdev_instance* inst, const metadata_space& s) {
    if (s.free < 3 * s.per_block + s.needed) return false;
    inst->progress_done = 0;
    inst->progress_total = s.per_block ? static_cast<std::uint32_t>(s.needed / s.per_block) : 0;
    return true;
}

void wait_attach_ended(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    b->state_lock.acquire();
    while (b->attach_state != ATTACH_NONE)
        kqvo_cv_timedwait(&b->state_waiters, &b->state_lock, KQVO_WAIT_FOREVER, false);
    b->state_lock.release();
}

// The log's move to a stopped state, printed when it was not possible.
void log_to(qvo_log* log, std::uint32_t from, qvo_log_state to, const char* what) {
    if (!log_state_change(log, from, to))
        kqvo_print("%s: Unable to transition log into %s\n", 0, log_name(log), what);
}

}  // namespace

int bdev_detach_compact(bdev_instance* inst) {
    const char* name = bdev_get_name(inst);
    if (fits(inst, measure(inst))) return 0;
    if (inst->map) lrbtree_compact_all(inst->map);
    if (fits(inst, measure(inst))) return 0;
    kqvo_print(
        "%s: Compacted metadata does not fit into available free space. Grooming to free "
        "more.\n",
        0, name);
    if (groomer_running(&inst->log)) {
        const metadata_space s = measure(inst);
        if (log_compact_for_metadata(&inst->log, s.needed + 3 * s.per_block) == 0 &&
            fits(inst, measure(inst)))
            return 0;
    } else {
        kqvo_print("%s: Not enough room to store metadata and groomer is disabled\n", 0, name);
    }
    kqvo_print("%s: Rescan will be required on next attach\n", 0, name);
    return -ENOSPC;
}

int bdev_detach_save_metadata(bdev_instance* inst, std::uint32_t flags) {
    if (!(flags & DETACH_FORCE) && inst->busy.load() != 0) return -EBUSY;
    if (inst->flags.fetch_or(BDEV_FLAG_DETACHING) & BDEV_FLAG_DETACHING) return -EBUSY;
    vsu_table* units = static_cast<vsu_table*>(inst->units);
    if (vsu_unexpose_all(units, flags & DETACH_REMOVE_DISKS, flags & DETACH_VARIANT) != 0) {
        // Nothing else changed: a later detach may try again.
        inst->flags.fetch_and(~BDEV_FLAG_DETACHING);
        return -EBUSY;
    }
    if (inst->disk) {
        if (bdev_disk_stop(inst->disk, 4 | (flags & DETACH_REMOVE_DISKS ? 1 : 0)) != 0) {
            inst->flags.fetch_and(~BDEV_FLAG_DETACHING);
            return -EBUSY;
        }
        bdev_disk_state(inst->disk, 2);
    }
    nand_dev* nd = inst->nd;
    if (bdev_attach_state_move(nd, ATTACH_RUNNING, ATTACH_DETACH_REQUESTED)) {
        wait_attach_ended(nd);  // the running attach fails and frees the instance
        return 0;
    }
    bdev_attach_state_set(nd, ATTACH_ENDING);

    qvo_log* log = &inst->log;
    const char* name = bdev_get_name(inst);
    bool save = kqvo_state_get(&inst->state) != QVO_DEV_UNRECOVERABLE_ERROR &&
                log_state_get(log) == QVO_LOG_RUNNING && !(flags & DETACH_NO_SAVE);
    int result = 0;
    if (save) {
        kqvo_state_set(&inst->state, QVO_DEV_QUIESCING_DATA_CHANNEL);
        if (int rc = bdev_detach_compact(inst); rc < 0) {
            kqvo_print("%s: Inadequate free space on drive after compaction to save metadata.\n", 0,
                       name);
            save = false;
            result = rc;
        }
    }
    log_to(log, log_state_bit(QVO_LOG_RUNNING) | log_state_bit(QVO_LOG_COMPACTING),
           QVO_LOG_AGENTS_QUIESCING, "quiescing");
    groomer_stop(log);
    log_to(log, log_state_bit(QVO_LOG_AGENTS_QUIESCING), QVO_LOG_AGENTS_STOPPED, "stopped.");

    inst->units = nullptr;
    vsu_table_destroy(&units);
    bdev_global_disk_destroy(inst);

    if (save) {
        nand_barrier(nd, log->ap, nand_opt_flush_always);
        kqvo_state_set(&inst->state, QVO_DEV_CHECKPOINTING_METADATA);
        if (int rc = metadata_write(bdev_checkpoint_device(inst)); rc != 0) {
            kqvo_print("%s: Unable to save metadata. Reattach will require rebuild (%d).\n", 3,
                       name, rc);
            result = rc;
        }
        kqvo_state_set(&inst->state, QVO_DEV_STOPPED);
    } else if (!(flags & DETACH_NO_SAVE)) {
        kqvo_print(
            "%s: Inadequate free space to save metadata. Re-attach will require "
            "rebuild.\n",
            3, name);
    }
    bdev_attach_teardown(inst);
    return result;
}

void bdev_detach_warn(bdev_instance* inst, std::uint32_t flags) {
    char line[192];
    std::snprintf(line, sizeof(line), "%s: may not have shut down properly",
                  inst ? bdev_get_name(inst) : "zdv??");
    if (!inst || bdev_detach_save_metadata(inst, flags) != 0) kqvo_print("%s\n", 0, line);
}

}  // namespace qvo::driver
