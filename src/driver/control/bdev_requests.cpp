#include "driver/control/bdev_requests.h"

#include <cerrno>

#include "driver/bdev/nand_bdev.h"
#include "driver/block/bdev_attach.h"
#include "driver/block/bdev_detach.h"
#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_disk_request.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_state.h"
#include "driver/control/control_caller.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

nand_dev* dev_of(card_control* card) {
    return &card->pd->nand;
}

int read_word(std::uint64_t user, std::uint32_t* out) {
    std::uint8_t r[4];
    if (control_copy_from_user(r, user, sizeof r) != 0) return -EFAULT;
    *out = le_get<std::uint32_t>(r, 0);
    return 0;
}

}  // namespace

int bdev_req_attach(card_control* card, std::uint64_t user) {
    std::uint32_t options = 0;
    if (int rc = read_word(user, &options); rc != 0) return rc;
    return bdev_attach(dev_of(card), card->pd->card_number, options);
}

int bdev_req_detach(card_control* card, std::uint64_t user) {
    std::uint32_t flags = 0;
    if (int rc = read_word(user, &flags); rc != 0) return rc;
    if (!bdev_instance_of(dev_of(card))) {
        kqvo_print("%s: qvo-blk not attached\n", 0, card->pd->control_name);
        return -EINVAL;
    }
    return bdev_detach(dev_of(card), flags | DETACH_REMOVE_DISKS);
}

int bdev_req_detachable(card_control* card, std::uint64_t user) {
    bdev_instance* inst = bdev_instance_of(dev_of(card));
    if (!inst) return -EINVAL;
    std::uint8_t r[4];
    const bool free = inst->busy.load() == 0 && !(inst->flags.load() & BDEV_FLAG_DETACHING);
    le_put<std::uint32_t>(r, 0, free ? 1 : 0);
    return control_copy_to_user(user, r, sizeof r) != 0 ? -EFAULT : 0;
}

int bdev_req_write_mode(card_control* card, std::uint64_t user) {
    std::uint8_t r[8];
    if (control_copy_from_user(r, user, sizeof r) != 0) return -EFAULT;
    bdev_instance* inst = bdev_instance_of(dev_of(card));
    if (!inst) {
        kqvo_print("Cannot set reduced-write mode: device not attached.\n", 0);
        return -EINVAL;
    }
    return bdev_set_read_only(inst, le_get<std::uint32_t>(r, 0), le_get<std::uint32_t>(r, 4));
}

int bdev_req_private(card_control* card, std::uint64_t user) {
    nand_dev* nd = dev_of(card);
    bdev_instance* inst = bdev_instance_of(nd);
    if (!inst || nand_bdev_attach_state(nd) != ATTACH_DONE || !inst->disk) {
        kqvo_print("%s: Invalid ioctl request. Tarvex is not attached %x.\n", 0,
                   card->pd->control_name, BDEV_REQ_TRIM_BY_AGE);
        return -EINVAL;
    }
    // Trimming by age removes data wherever it was written from: only an
    // administrator may.
    if (!control_caller_is_administrator()) return -EPERM;
    return bdev_disk_request_common(inst->disk, BDEV_REQ_TRIM_BY_AGE,
                                    reinterpret_cast<void*>(static_cast<std::uintptr_t>(user)));
}

}  // namespace qvo::driver
