// The capacity state request: the packets the card can hold and the share
// of its media still active.
//
// Attached and running, the data log knows its usable packets; a card set
// up and not attached gives the estimate of a format at the sector size it
// was formatted with. The active share counts the good pads kept in every
// bank of every block that is not removed, against every pad of every
// block less the card's reserve.
#include <bit>
#include <cerrno>

#include "control_api/control_records.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/block/bdev_instance.h"
#include "driver/control/info_requests.h"
#include "driver/ftl/format.h"
#include "driver/ftl/lebmap.h"
#include "driver/ftl/log_setup.h"
#include "driver/ftl/nv_data.h"

namespace qvo::driver {

namespace {

namespace api = qvo::control_api;

constexpr std::uint8_t leb_removed = 2;

// The active share in percent, or false when it cannot be computed.
bool active_media_percent(nand_dev* nd, std::uint8_t* out) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || !b->lebs || b->leb_count == 0 || !b->geometry_built) return false;
    const std::uint64_t banks = b->geo.banks, pads = b->geo.total_pads;
    const std::uint64_t reserve = b->geo.wire.reserve;
    if (reserve >= 10000) return false;
    std::uint64_t good = 0;
    for (std::uint32_t n = 0; n < b->leb_count; ++n) {
        const leb_state* l = leb_get(nd, n);
        if (!l || l->reserved == leb_removed) continue;
        for (std::uint64_t bank = 0; bank < banks && bank < leb_max_banks; ++bank)
            good += std::popcount(leb_word_load(l->bank_layouts[bank].saved_mask));
    }
    // good / (lebs x pads x banks x (10000 - reserve) / 10000) x 100
    const std::uint64_t whole = b->leb_count * pads * banks * (10000 - reserve);
    if (whole == 0) return false;
    const std::uint64_t pct = good * 10000 * 100 / whole;
    *out = static_cast<std::uint8_t>(pct > 100 ? 100 : pct);
    return true;
}

}  // namespace

int info_capacity_state(card_control* card, std::uint64_t user) {
    pipeline_dev* pd = card->pd;
    nand_dev* nd = &pd->nand;
    api::capacity_state_record r{};
    int rc = -EINVAL;
    nand_bdev* b = nand_bdev_of(nd);
    std::int32_t attach = 0;
    if (b) {
        kqvo_spin_guard lock(b->state_lock);
        attach = b->attach_state;
        if (b->client_kind == 1 && attach == ATTACH_DONE && b->instance) {
            r.usable = log_usable_capacity(&b->instance->log);
            rc = 0;
        }
    }
    if (rc != 0 && attach == bdev_attach_set_up) {
        nv_status st{};
        rc = nv_data_status_get(nd, &st);
        r.usable = format_capacity_estimate(nd, st.geometry_word & 0xFFFF);
    }
    if (!(pd->minimal_mode_flags & 1) && active_media_percent(nd, &r.active_pct))
        r.active_valid = 1;
    if (control_copy_to_user(user, &r, sizeof r) != 0) return -EFAULT;
    return rc;
}

}  // namespace qvo::driver
