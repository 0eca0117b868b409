// Block device state changes, read-only modes and the log's events.
#include "driver/block/bdev_state.h"

#include <cerrno>

#include "driver/block/bdev_detach.h"
#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_fail.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/vsu.h"
#include "driver/ftl/qvo_log.h"
#include "driver/port/kqvo_print.h"
#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

int bdev_set_read_only(bdev_instance* instance, std::uint32_t what, std::uint32_t reason) {
    if (!instance) return -ENODEV;
    std::atomic_ref mode(instance->read_only_mode);
    switch (what) {
        case BDEV_WRITABLE:
            if (mode.load() == BDEV_READ_ONLY)
                kqvo_print("%s: exiting read-only mode.\n", 0, bdev_get_name(instance));
            mode.store(BDEV_WRITABLE);
            std::atomic_ref(instance->read_only_reason).store(0);
            return 0;
        case BDEV_REDUCED_WRITE:
            mode.store(BDEV_REDUCED_WRITE);
            std::atomic_ref(instance->read_only_reason).store(reason);
            return 0;
        case BDEV_READ_ONLY:
            if (mode.load() != BDEV_READ_ONLY)
                kqvo_print("%s: WARNING: Entering read-only mode.\n", 3, bdev_get_name(instance));
            mode.store(BDEV_READ_ONLY);
            std::atomic_ref(instance->read_only_reason).store(reason);
            return 0;
        default: return -EINVAL;
    }
}

std::uint32_t bdev_read_only_mode(const bdev_instance* instance) {
    return instance ? std::atomic_ref(const_cast<bdev_instance*>(instance)->read_only_mode).load()
                    : 0;
}

void bdev_mark_read_only(bdev_instance* instance) {
    const char* disk = instance->disk && instance->disk->name[0] ? instance->disk->name : "qvo?";
    kqvo_print("%s: setting device %s to read-only\n", 0, bdev_get_name(instance), disk);
    instance->flags.fetch_or(BDEV_FLAG_RO_DESCRIPTOR);
}

namespace {

void enter_read_only(qvo_log* log, std::uint32_t reason, std::uint64_t value) {
    if (bdev_instance* instance = bdev_instance_of_log(log))
        dev_enter_read_only(instance, reason, value);
}

void hardware_failure(qvo_log* log) {
    bdev_instance* instance = bdev_instance_of_log(log);
    if (!instance) return;
    const int state = kqvo_state_get(&instance->state);
    if (state == QVO_DEV_UNRECOVERABLE_ERROR || state == QVO_DEV_STARTING) return;
    kqvo_print("%s: device failed: %s\n", 3, bdev_get_name(instance), "hardware failure");
    kqvo_state_set(&instance->state, QVO_DEV_UNRECOVERABLE_ERROR);
}

void unit_event(qvo_log* log, int event) {
    if (bdev_instance* instance = bdev_instance_of_log(log))
        vsu_notify_all(static_cast<vsu_table*>(instance->units), event);
}

void detach(qvo_log* log) {
    if (bdev_instance* instance = bdev_instance_of_log(log)) bdev_detach_warn(instance, 2);
}

void detach_variant(qvo_log* log) {
    if (bdev_instance* instance = bdev_instance_of_log(log)) bdev_detach_warn(instance, 10);
}

}  // namespace

const bdev_event_ops bdev_events = {enter_read_only, hardware_failure, unit_event, detach,
                                    detach_variant};

}  // namespace qvo::driver
