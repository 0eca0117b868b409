#include "driver/bdev/nand_bdev.h"

#include <new>

#include "driver/bdev/nand_queues.h"
#include "driver/bdev/nand_request_pool.h"
#include "driver/bdev/retry_map.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

void nand_bdev_release::operator()(nand_bdev* b) const
{
    if (!b)
        return;
    // Whatever a part left set up goes with the device.
    if (b->pool)
        nand_requests_fini(b->nd);
    if (b->queues)
        nand_queues_fini(b->nd);
    if (b->media_release)
        b->media_release(b->nd);
    if (b->lebs)
        leb_state_fini(b->nd);
    if (b->retry_map)
        retry_map_free(b->nd);
    delete[] b->leb_cache;
    delete b;
}

nand_bdev* nand_bdev_of(nand_dev* nd, bool create)
{
    if (!nd)
        return nullptr;
    if (!nd->bdev && create) {
        auto* b = new (std::nothrow) nand_bdev;
        if (!b)
            return nullptr;
        b->nd = nd;
        nd->bdev.reset(b);
    }
    return nd->bdev.get();
}

void nand_bdev_state_set(nand_bdev* b, std::int32_t state)
{
    b->state_lock.acquire();
    b->state_word = state;
    b->state_lock.release();
    kqvo_cv_broadcast(&b->state_waiters);
}

void nand_bdev_attach_set(nand_bdev* b, std::int32_t state)
{
    b->state_lock.acquire();
    b->attach_state = state;
    b->state_lock.release();
    kqvo_cv_broadcast(&b->state_waiters);
}

std::int32_t nand_bdev_attach_state(const nand_dev* nd)
{
    nand_bdev* b = nd ? nd->bdev.get() : nullptr;
    if (!b)
        return 0;
    b->state_lock.acquire();
    const std::int32_t state = b->attach_state;
    b->state_lock.release();
    return state;
}

}  // namespace qvo::driver
