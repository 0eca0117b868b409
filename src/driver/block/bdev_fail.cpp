// Device failure and the read-only reasons.
#include "driver/block/bdev_fail.h"

#include "driver/block/bdev_instance.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/ftl/log_setup.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t channel_reason_device_failed = 0x800000;
constexpr const char* reason_names[] = {
    "none",        "user request",     "no blocks",       "out of memory",
    "failed die",  "failed blocks",    "power adapter",   "assert",
    "power limit", "hardware failure", "excess failures",
};

}  // namespace

const char* failure_reason_name(std::uint32_t code) {
    return code < std::size(reason_names) ? reason_names[code] : "unknown";
}

int dev_fail(bdev_instance* inst, const char* reason) {
    kqvo_print("%s: Failing device (%s).\n", 3, bdev_get_name(inst), reason);
    kqvo_state_set(&inst->state, QVO_DEV_UNRECOVERABLE_ERROR);
    log_fail(&inst->log, log_fail_invalid_block);
    if (inst->nd) channel_fail(inst->nd, channel_reason_device_failed);
    return 0;
}

void dev_enter_read_only(bdev_instance* inst, std::uint32_t code, std::uint64_t) {
    const std::int32_t state = kqvo_state_get(&inst->state);
    if (state == QVO_DEV_RUNNING) {
        // Already read-only: the warning is printed once.
        if (bdev_read_only_mode(inst) != BDEV_READ_ONLY)
            bdev_set_read_only(inst, BDEV_READ_ONLY, code);
        return;
    }
    if (state != QVO_DEV_UNRECOVERABLE_ERROR && state != QVO_DEV_STARTING)
        dev_fail(inst, failure_reason_name(code));
}

}  // namespace qvo::driver
