#include "driver/control/lebmap_requests.h"

#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "control_api/control_records.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ftl/lebmap.h"
#include "driver/ftl/mel.h"
#include "platform/kernel/user_copy.h"

namespace qvo::driver {

namespace {

namespace api = qvo::control_api;

nand_dev* dev_of(card_control* card) {
    return &card->pd->nand;
}

}  // namespace

int control_media_write_admitted(card_control* card) {
    nand_dev* nd = dev_of(card);
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || b->client_kind == 0) return 0;
    if (nd->ioctl_lock_count.load() != 0 &&
        nd->ioctl_lock_owner.load() == qvo::kernel::user_process_current_pid())
        return 0;
    ctrl_print(ctrl_info, "%s: media in use by its client; request refused\n", nd->name);
    return -EBUSY;
}

int lebmap_req_mel_event(card_control* card, std::uint64_t user) {
    static_assert(sizeof(api::mel_event_record) == mel_event_record_bytes);
    auto r = std::make_unique<api::mel_event_record>();
    if (control_copy_from_user(r.get(), user, sizeof *r) != 0) return -EFAULT;
    // Correction and failure events retire pads.
    if (r->kind == 1 || r->kind == 5)
        if (int rc = control_media_write_admitted(card); rc != 0) return rc;
    return mel_ecc_event(dev_of(card), reinterpret_cast<const std::uint8_t*>(r.get()));
}

int lebmap_req_defer(card_control* card, std::uint64_t user) {
    std::int32_t value = 0;
    if (control_copy_from_user(&value, user, sizeof value) != 0) return -EFAULT;
    nand_dev* nd = dev_of(card);
    lebmap* m = lebmap_of(nd);
    if (!m) return -EINVAL;
    m->mutex.acquire();
    int rc = 0;
    if (value == 0 && m->defer) rc = lebmap_update(nd, m->absent);
    m->defer = value != 0;
    m->mutex.release();
    return rc;
}

int lebmap_req_reset(card_control* card, std::uint64_t) {
    if (int rc = control_media_write_admitted(card); rc != 0) return rc;
    if (!lebmap_of(dev_of(card))) return -EINVAL;
    lebmap_reset(dev_of(card));
    return 0;
}

int lebmap_req_write(card_control* card, std::uint64_t) {
    if (int rc = control_media_write_admitted(card); rc != 0) return rc;
    return lebmap_write_all(dev_of(card));
}

int lebmap_req_forget(card_control* card, std::uint64_t) {
    if (int rc = control_media_write_admitted(card); rc != 0) return rc;
    if (!lebmap_of(dev_of(card))) return -EINVAL;
    lebmap_forget(dev_of(card));
    return 0;
}

int lebmap_req_state(card_control* card, std::uint64_t user) {
    api::lebmap_state_record r;
    if (control_copy_from_user(&r, user, sizeof r) != 0) return -EFAULT;
    nand_dev* nd = dev_of(card);
    if (r.channel != 0) {
        ctrl_print(ctrl_info, "%s: Channel number too high\n", nd->name);
        return -EINVAL;
    }
    r.present = lebmap_present_clean(nd) ? 1 : 0;
    return control_copy_to_user(user, &r, sizeof r);
}

int lebmap_req_query_mel(card_control* card, std::uint64_t user) {
    nand_dev* nd = dev_of(card);
    if (!lebmap_of(nd)) return -EINVAL;
    api::query_mel_header header;
    if (control_copy_from_user(&header, user, sizeof header.size) != 0) return -EFAULT;
    const std::uint32_t size = header.size;
    const char* identity = nd->mid.board_serial;
    // The answer is built into a buffer of the caller's size; a log that grew
    // past it in the meantime is answered as too small.
    std::uint64_t need = mel_query_build(nd, identity, nullptr, 0);
    if (size >= need) {
        std::unique_ptr<std::uint8_t[]> answer(new (std::nothrow) std::uint8_t[size]);
        if (!answer) return -ENOMEM;
        need = mel_query_build(nd, identity, answer.get(), size);
        if (size >= need) return control_copy_to_user(user, answer.get(), need);
    }
    const auto room = static_cast<std::uint32_t>(need + 4096);
    if (control_copy_to_user(user, &room, sizeof room) != 0) return -EFAULT;
    return -ENOSPC;
}

}  // namespace qvo::driver
