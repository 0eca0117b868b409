#include "driver/ftl/bad_pad_masks.h"

#include "driver/bdev/ctrl_cmd_requests.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_dispatch.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

constexpr std::uint8_t leb_removed = 2;

std::uint32_t pads_present(std::uint32_t pads) {
    return pads >= 32 ? ~0u : (1u << pads) - 1;
}

}  // namespace

void good_pad_masks(nand_dev* nd, std::uint32_t (&good)[leb_max_banks]) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || !b->lebs) return;
    const std::uint32_t banks = b->geo.banks < leb_max_banks ? b->geo.banks : leb_max_banks;
    const std::uint32_t present = pads_present(b->geo.total_pads);
    std::uint32_t failed[leb_max_banks] = {};
    bool any = false;
    for (std::uint32_t n = 0; n < b->leb_count; ++n) {
        const leb_state* s = leb_get(nd, n);
        if (!s || s->reserved >= leb_removed) continue;
        any = true;
        for (std::uint32_t bank = 0; bank < banks; ++bank)
            failed[bank] |= present & ~leb_word_load(s->bank_layouts[bank].saved_mask);
    }
    if (!any) return;
    for (std::uint32_t bank = 0; bank < leb_max_banks; ++bank) good[bank] = ~failed[bank];
}

std::uint32_t bad_pad_masks_program(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b) return 1;
    std::uint32_t good[leb_max_banks];
    for (std::uint32_t& g : good) g = ~0u;
    good_pad_masks(nd, good);
    const std::uint32_t absent = ~pads_present(b->geo.total_pads);
    std::uint32_t banks = nd->mid.bank_limit ? nd->mid.bank_limit : b->geo.banks;
    if (banks > leb_max_banks) banks = leb_max_banks;
    std::uint32_t total = 0;
    for (std::uint32_t bank = 0; bank < banks; ++bank) {
        nand_request* req = ctrl_bad_pad_mask_request(nd, ~good[bank] | absent, bank);
        total |= req ? static_cast<std::uint32_t>(nand_request_submit_sync(req->ioctx)) : 1u;
    }
    if (total != 0)
        kqvo_print("%s: Failed to initialize NAND controller bad pad mask for all banks. (%d)\n", 0,
                   nd->name, static_cast<int>(total));
    return total;
}

}  // namespace qvo::driver
