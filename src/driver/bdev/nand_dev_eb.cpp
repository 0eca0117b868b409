#include "driver/bdev/nand_dev_eb.h"

#include <cerrno>
#include <ctime>
#include <new>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ctrl/pipeline_hooks.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

// The per-block pads start as every pad of every bank; the media's record of
// bad pads narrows them when the card has one.
void pads_init_all(nand_dev* nd, nand_bdev* b) {
    for (std::uint32_t leb = 0; leb < b->leb_count; ++leb)
        leb_pads_init(nd, static_cast<std::uint16_t>(leb));
}

}  // namespace

int nand_dev_eb_init(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd, true);
    if (!b) return -ENOMEM;
    nand_bdev_attach_set(b, bdev_attach_set_up);
    b->client_kind = 0;
    nand_bdev_state_set(b, bdev_state_set_up);

    nand_geometry geo{};
    int rc = nand_geometry_build(&geo, nand_geometry_source_of(nd));
    // A repeated set-up over the same blocks keeps the tables and what they
    // know of each block (erase counts, bad pads); only a set-up of another
    // size starts over.
    const bool keep = rc == 0 && b->lebs && b->leb_count == geo.num_erase_blocks;
    if (rc == 0 && b->lebs && !keep) leb_state_fini(nd);
    if (rc == 0) {
        b->geo = geo;
        b->geometry_built = true;
    }
    if (rc == 0 && !keep) rc = leb_state_init(nd, b->geo.num_erase_blocks);
    if (rc != 0) {
        kqvo_print("%s Failed to initialize EB info\n", 0, nd->name);
        nand_dev_eb_fini(nd);
        return rc;
    }

    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    b->scrambler[0] = static_cast<std::uint32_t>(now);
    b->scrambler[1] = static_cast<std::uint32_t>(now >> 32) ? static_cast<std::uint32_t>(now >> 32)
                                                            : nand_seed_fallback;

    if (!b->leb_cache) b->leb_cache = new (std::nothrow) std::uint8_t[16ull * b->leb_count]();
    if (!b->leb_cache) {
        kqvo_print("%s Failed to initialize EB cache\n", 0, nd->name);
        nand_dev_eb_fini(nd);
        return -ENOMEM;
    }

    if (!keep) {
        const auto erased_at = static_cast<std::uint32_t>(now - 3600);
        for (std::uint32_t leb = 0; leb < b->leb_count; ++leb)
            leb_get(nd, leb)->erase_time = erased_at;
        pads_init_all(nd, b);
    }
    // The card's erase-block count is what its tables cover.
    b->erase_blocks = b->leb_count;
    if (!keep && b->media_release) b->media_release(nd);
    const auto map_alloc = pipeline_hooks_current().media_map_alloc;
    // Without the flash translation layer loaded (-95) the card has no map.
    if (int map_rc = map_alloc ? map_alloc(nd) : 0; map_rc != 0 && map_rc != -EOPNOTSUPP) {
        b->state_lock.acquire();
        b->state_word = bdev_state_minimal;
        b->state_lock.release();
        kqvo_cv_broadcast(&b->state_waiters);
        return map_rc;
    }

    b->state_lock.acquire();
    if (b->state_word == bdev_state_set_up) b->state_word = bdev_state_ready;
    b->state_lock.release();
    kqvo_cv_broadcast(&b->state_waiters);
    return 0;
}

void nand_dev_eb_fini(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b) return;
    if (b->media_release) b->media_release(nd);
    leb_state_fini(nd);
    b->erase_blocks = 0;
    delete[] b->leb_cache;
    b->leb_cache = nullptr;
    b->geometry_built = false;
    nand_bdev_attach_set(b, bdev_attach_gone);
    b->client_kind = 0;
}

}  // namespace qvo::driver
