// Space of the data log as writers see it: free packets, the room kept for
// the metadata save, and the reservation each write chain holds from
// submission to completion.
#include <algorithm>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_io.h"
#include "driver/ftl/groom_control.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/mblk_table.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

namespace {

constexpr std::uint64_t paced_interval_us = 1000;
// A writer waiting for room looks again at least this often; the groomer
// wakes it when it returns a block to the erased pool.
constexpr std::uint64_t space_wait_us = 10000;

// Packets the metadata blocks would take in the log.
std::uint64_t metadata_footprint(bdev_instance* inst) {
    if (!inst->blocks) return 0;
    inst->blocks->lock.acquire();
    const std::uint64_t count = inst->blocks->count;
    inst->blocks->lock.release();
    return count * mblk_packets(inst->log.geometry.payload_size);
}

}  // namespace

std::uint64_t log_leb_data_capacity(bdev_instance* inst) {
    return log_free_packets(&inst->log);
}

std::uint32_t log_leb_payload_units(bdev_instance* inst, std::uint16_t erase_block) {
    const std::uint32_t packets = log_block_packets(&inst->log, erase_block);
    return packets > log_index_packets(&inst->log, packets)
               ? packets - log_index_packets(&inst->log, packets)
               : 0;
}

bool log_space_available(bdev_instance* inst, std::uint64_t space) {
    const std::uint64_t e = inst->log.packets_per_eb;
    const std::uint64_t f = log_leb_data_capacity(inst);
    const std::uint64_t r = inst->reserved;
    if (metadata_footprint(inst) + 5 * e + space + r < f) return true;
    return inst->read_only_mode != 0 && 3 * e + space + r < f;
}

int bdev_write_reserve(bdev_instance* inst, std::uint64_t space, bool may_wait) {
    if (inst->read_only_mode == 1) {
        const std::uint64_t now = qvo::kernel::clock_us();
        if (may_wait)
            qvo::kernel::clock_delay_us(paced_interval_us);
        else if (now - inst->last_paced_write < paced_interval_us)
            return -16;
        inst->last_paced_write = qvo::kernel::clock_us();
    }
    inst->reserve_lock.acquire();
    for (;;) {
        if (log_space_available(inst, space)) {
            inst->reserved += space;
            break;
        }
        if (inst->read_only_mode == 2) {
            inst->reserve_lock.release();
            return -30;
        }
        const std::int32_t state = log_state_get(&inst->log);
        if (state == QVO_LOG_UNRECOVERABLE_ERROR) {
            inst->reserve_lock.release();
            return -5;
        }
        if (state == QVO_LOG_AGENTS_QUIESCING || state == QVO_LOG_AGENTS_STOPPED) {
            nand_bdev* b = nand_bdev_of(inst->nd);
            if (b && b->pool_count >= 3) {
                inst->reserved += space;
                break;
            }
            inst->reserve_lock.release();
            return -5;
        }
        // Without a groomer no room comes back, so waiting would not help.
        if (!groomer_running(&inst->log)) {
            inst->reserve_lock.release();
            return may_wait ? -5 : -28;
        }
        if (!may_wait) {
            inst->reserve_lock.release();
            return -28;
        }
        kqvo_cv_timedwait(&inst->reserve_wait, &inst->reserve_lock, space_wait_us, false);
    }
    inst->reserve_lock.release();
    if (kqvo_state_get(&inst->state) == QVO_DEV_UNRECOVERABLE_ERROR) {
        bdev_write_unreserve(inst, space);
        return -5;
    }
    return 0;
}

void bdev_write_unreserve(bdev_instance* inst, std::uint64_t space) {
    inst->reserve_lock.acquire();
    inst->reserved -= std::min(inst->reserved, space);
    kqvo_cv_broadcast(&inst->reserve_wait);
    inst->reserve_lock.release();
}

}  // namespace qvo::driver
