// The erased-block pool: erased blocks waiting for the log, linked through
// their `pool_prev` / `pool_next` fields in order of erase count, lowest
// first, so the least worn block is written next. Blocks of equal count keep
// their order of insertion; a take picks among the least worn run at a
// time-derived index so equal blocks wear evenly.
//
// Thread safety: REQUIRES the erased-block allocator's lock.
#include "driver/bdev/leb_state.h"

#include <cerrno>
#include "driver/bdev/nand_bdev.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

void leb_pool_insert(nand_dev* nd, std::uint16_t leb)
{
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || !b->lebs || leb >= b->leb_count)
        return;
    leb_state* l = b->lebs;
    leb_state& s = l[leb];
    if (s.pool_prev != leb_none || s.pool_next != leb_none || b->pool_head == leb)
        return;
    ++b->pool_count;
    b->pool_capacity += leb_capacity_cached(nd, leb);
    std::uint16_t at = b->pool_head;
    while (at != leb_none && s.erase_count >= l[at].erase_count)
        at = l[at].pool_next;
    if (at == leb_none) {
        // At the tail.
        s.pool_prev = b->pool_tail;
        if (b->pool_tail != leb_none)
            l[b->pool_tail].pool_next = leb;
        else
            b->pool_head = leb;
        b->pool_tail = leb;
        return;
    }
    s.pool_next = at;
    s.pool_prev = l[at].pool_prev;
    if (l[at].pool_prev != leb_none)
        l[l[at].pool_prev].pool_next = leb;
    else
        b->pool_head = leb;
    l[at].pool_prev = leb;
}

int leb_pool_take(nand_dev* nd, std::uint16_t* out_leb)
{
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || !b->lebs || b->pool_head == leb_none)
        return -ENOSPC;
    leb_state* l = b->lebs;
    std::uint16_t pick = b->pool_head;
    if (b->pool_head != b->pool_tail) {
        unsigned run = 0;
        for (std::uint16_t at = b->pool_head; at != leb_none && l[at].erase_count == l[b->pool_head].erase_count;
             at = l[at].pool_next)
            ++run;
        std::uint64_t t = qvo::kernel::clock_us() % run;
        while (t-- > 0)
            pick = l[pick].pool_next;
    }
    leb_state& s = l[pick];
    if (s.pool_prev != leb_none)
        l[s.pool_prev].pool_next = s.pool_next;
    else
        b->pool_head = s.pool_next;
    if (s.pool_next != leb_none)
        l[s.pool_next].pool_prev = s.pool_prev;
    else
        b->pool_tail = s.pool_prev;
    s.pool_prev = s.pool_next = leb_none;
    b->pool_capacity -= leb_capacity_cached(nd, pick);
    --b->pool_count;
    *out_leb = pick;
    return 0;
}

int leb_pool_count(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    return b ? b->pool_count : 0;
}

std::uint64_t leb_pool_capacity(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    return b ? b->pool_capacity : 0;
}

}  // namespace qvo::driver
