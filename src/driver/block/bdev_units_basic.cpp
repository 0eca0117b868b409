// The unit table and metadata load the block path uses until units and
// checkpoints exist: no units (the device disk itself is presented), and
// metadata only for a freshly formatted log. Any other log would need a
// rescan, which this attach does not run, so it fails rather than serve
// stale data. Detach keeps nothing: the next attach of a written log fails
// the same way.
#include "driver/bdev/nand_bdev.h"
#include "driver/block/bdev_attach.h"
#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_io.h"
#include "driver/block/bdev_units_ops.h"
#include "driver/ftl/log_setup.h"
#include "driver/ftl/lrbtree.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

int table_init(bdev_instance*) {
    return 0;
}
void table_destroy(bdev_instance*) {}
int expose_all(bdev_instance* inst) {
    return inst->disk ? bdev_disk_expose(inst->disk) : -19;
}
int account_range(bdev_instance*, std::uint64_t, std::uint64_t, std::int64_t) {
    return 0;
}

// A fresh format leaves one block in the chain: the first, holding only its
// header.
bool log_is_fresh(const qvo_log& log) {
    return log.used_blocks == 0 ||
           (log.used_blocks == 1 && log.ebs[log.tail].sequence == log_sequence_step);
}

int metadata_load(bdev_instance* inst, std::uint32_t) {
    const char* name = bdev_get_name(inst);
    if (!log_is_fresh(inst->log)) {
        kqvo_print(
            "%s: The log holds data but no usable metadata checkpoint; a rescan is needed and is "
            "not "
            "available.\n",
            3, name);
        return -11;
    }
    if (!bdev_attach_state_move(inst->nd, ATTACH_RUNNING, ATTACH_RESCANNING)) return -22;
    log_state_change(&inst->log, log_state_bit(QVO_LOG_LINKING_EBS), QVO_LOG_SCANNING);
    if (int rc = lrbtree_format(inst->map); rc != 0) {
        kqvo_print("%s: Creation of empty md failed.\n", 3, name);
        return rc;
    }
    inst->flags.fetch_or(BDEV_FLAG_FRESH_METADATA);
    kqvo_print("%s: Successfully reattached after %s (%u).\n", 0, name, "fresh format",
               static_cast<unsigned>(inst->log.tail));
    return 0;
}

// Hides the device disk, stops the log and tears the instance down without
// saving metadata.
int detach(bdev_instance* inst, std::uint32_t flags) {
    if (!(flags & 2) && inst->busy.load() != 0) return -16;
    if (inst->flags.fetch_or(BDEV_FLAG_DETACHING) & BDEV_FLAG_DETACHING) return -16;
    if (inst->disk) {
        if (int rc = bdev_disk_stop(inst->disk, 4 | (flags & 4 ? 1 : 0)); rc != 0) {
            inst->flags.fetch_and(~BDEV_FLAG_DETACHING);
            return -16;
        }
        bdev_disk_state(inst->disk, 2);
    }
    bdev_attach_state_set(inst->nd, ATTACH_ENDING);
    log_state_change(&inst->log, log_state_bit(QVO_LOG_RUNNING) | log_state_bit(QVO_LOG_COMPACTING),
                     QVO_LOG_AGENTS_QUIESCING);
    log_state_change(&inst->log, log_state_bit(QVO_LOG_AGENTS_QUIESCING), QVO_LOG_AGENTS_STOPPED);
    kqvo_print("%s: Metadata is not saved; re-attach will require a rescan.\n", 3,
               bdev_get_name(inst));
    bdev_attach_teardown(inst);
    return 0;
}

const bdev_units_ops basic = {table_init,    table_destroy, expose_all,
                              account_range, metadata_load, detach};

}  // namespace

const bdev_units_ops& bdev_units() {
    return basic;
}

}  // namespace qvo::driver
