#include "driver/disk/disk_attach_load.h"

#include "driver/block/bdev_attach.h"
#include "driver/block/bdev_detach.h"
#include "driver/block/bdev_instance.h"
#include "driver/card/card_device.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_print.h"
#include "platform/kernel/child_list.h"

namespace qvo::driver {

namespace k = qvo::kernel;

namespace {

nand_dev* controller_of(kqvo_card_context* card) {
    return card->ctrl && card->ctrl->pipeline ? &card->ctrl->pipeline->nand : nullptr;
}

}  // namespace

void kqvo_evt_child_scan(kqvo_card_context* card) {
    nand_dev* nd = controller_of(card);
    if (!nd || !card->children) return;
    const pipeline_dev& pd = *card->ctrl->pipeline;
    if (pd.minimal_mode_flags != 0) return;
    k::child_list_begin_scan(card->children);
    const bool was_attached = card->attached.load();
    const bool wanted =
        (auto_attach != 0 && tarvex_load_eb_map != 0 && nd->minimal == 0) || was_attached;
    if (!bdev_instance_of(nd)) {
        if (wanted) {
            kqvo_print("%s: Attempting to load Tarvex.\n", 1, nd->name);
            const std::uint32_t flags = !was_attached && auto_attach == 1 ? 9 : 1;
            const int status = bdev_attach(nd, card->card_number, flags);
            if (status == 0) {
                kqvo_print("%s: Tarvex was successfully loaded and attached to the system.\n", 1,
                           nd->name);
            } else {
                kqvo_print("%s: Tarvex failed to attach, error code %d.\n", 3, nd->name, status);
            }
        } else {
            kqvo_print("%s: Tarvex was not loaded because auto-attach is disabled.\n", 2, nd->name);
        }
    }
    k::child_list_end_scan(card->children);
}

void kqvo_disk_attach_at_load(kqvo_card_context* card) {
    if (parallel_attach)
        k::device_work_item_queue(card->device, [card] { kqvo_evt_child_scan(card); });
    else
        kqvo_evt_child_scan(card);
}

void kqvo_disk_detach_at_stop(kqvo_card_context* card) {
    nand_dev* nd = controller_of(card);
    if (!nd || !bdev_instance_of(nd)) return;
    // The card goes: its disks go too, open or not, and the metadata is
    // saved so the next start attaches without a rebuild.
    const int status = bdev_detach(nd, DETACH_FORCE | DETACH_REMOVE_DISKS);
    if (status != 0) kqvo_print("%s: detach at stop failed, error code %d.\n", 3, nd->name, status);
}

}  // namespace qvo::driver
