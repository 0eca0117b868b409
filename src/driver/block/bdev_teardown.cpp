// The common end of a failed attach and of a detach, and the instance's
// accessors.
#include <cstring>

#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/block/bdev_attach.h"
#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_kinfo.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/groom_control.h"
#include "driver/ftl/log_setup.h"
#include "driver/ftl/lrbtree.h"
#include "driver/ftl/mblk_table.h"

namespace qvo::driver {

void bdev_attach_teardown(bdev_instance* inst) {
    nand_dev* nd = inst->nd;
    qvo_log& log = inst->log;
    bdev_kinfo_fini(inst);
    gc_destroy(&log);  // the groomer appends: it stops before the append point closes
    if (inst->ap_open) {
        std::uint16_t closed = 0xFFFF;
        if (nand_close_append_point(log.ap, &closed) == 0) leb_close(&log, closed);
        inst->ap_open = false;
    }
    bdev_global_disk_destroy(inst);
    lrbtree_destroy(&inst->map);
    vbmap_destroy(&inst->vbm);
    if (inst->blocks) {
        mblk_release_all(inst->blocks);
        mblk_table_destroy(&inst->blocks);
    }
    delete[] inst->vbm_counts;
    inst->vbm_counts = nullptr;
    if (log.nd) log_destroy(&log);
    delete[] inst->ebd;
    inst->ebd = nullptr;
    nand_bdev* b = nand_bdev_of(nd);
    b->state_lock.acquire();
    if (b->instance == inst) b->instance = nullptr;
    b->state_lock.release();
    delete inst;
    bdev_attach_state_set(nd, ATTACH_NONE);
    bdev_channel_unlock(nd);
}

bdev_instance* bdev_instance_of(nand_dev* nd) {
    nand_bdev* b = nd ? nand_bdev_of(nd) : nullptr;
    if (!b) return nullptr;
    b->state_lock.acquire();
    bdev_instance* inst = b->instance;
    b->state_lock.release();
    return inst;
}

bdev_instance* bdev_instance_of_log(qvo_log* log) {
    return log ? static_cast<bdev_instance*>(log->owner) : nullptr;
}

const char* bdev_get_name(const bdev_instance* inst) {
    return inst && inst->nd && inst->nd->name[0] ? inst->nd->name : "zdv??";
}

std::uint64_t bdev_exposed_capacity(const bdev_instance* inst) {
    return inst->log.format.logical_sectors ? inst->log.format.logical_sectors
                                            : inst->log.format.sectors;
}

std::uint32_t bdev_sector_size(const bdev_instance* inst) {
    return inst->log.format.sector_size;
}

void bdev_attach_state_set(nand_dev* nd, std::int32_t state) {
    if (nand_bdev* b = nand_bdev_of(nd)) nand_bdev_attach_set(b, state);
}

bool bdev_attach_state_move(nand_dev* nd, std::int32_t from, std::int32_t to) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b) return false;
    b->state_lock.acquire();
    const bool moved = b->attach_state == from;
    if (moved) b->attach_state = to;
    b->state_lock.release();
    if (moved) kqvo_cv_broadcast(&b->state_waiters);
    return moved;
}

}  // namespace qvo::driver
