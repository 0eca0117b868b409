#include "driver/ftl/format_channel.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/bdev/scrambler.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/eb_header.h"
#include "driver/ftl/log_geometry.h"
#include "driver/ftl/mel.h"
#include "driver/ftl/nv_data.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_print.h"
#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t erase_result_bytes = 60;
constexpr std::uint64_t header_sequence_step = 64;

// What is left to do after a block's erase, however it went: count it, let
// the media event log act on the pads it reported, and say whether the
// block is still usable (-11 once the log removed it).
int erase_finish(format_state* st, std::uint16_t block, int rc) {
    nand_dev* nd = st->nd;
    if (rc == -KQVO_EERASED_PAGE) rc = 0;  // an erased page reported by the check read
    if (!st->erased[block]) {
        st->erased[block] = 1;
        if (st->to_erase.load() > 0) st->to_erase.fetch_sub(1);
    }
    mel_handle_ecc_events(nd, block, nullptr);
    if (leb_get(nd, block)->reserved) return -EAGAIN;
    return rc;
}

struct batch_wait {
    kqvo_spinlock lock;
    kqvo_wait_queue waiters;
    std::uint32_t outstanding = 0;
};

struct batch_slot {
    batch_wait* wait;
    int status;
    std::uint8_t result[erase_result_bytes];
};

void batch_erase_done(nand_request* req, std::uint64_t user_data) {
    auto* slot = reinterpret_cast<batch_slot*>(user_data);
    batch_wait* w = slot->wait;
    kqvo_spin_guard lock(w->lock);
    slot->status = req->status;
    --w->outstanding;
    kqvo_cv_broadcast(&w->waiters);
}

}  // namespace

log_geometry format_geometry(nand_dev* nd, std::uint32_t sector_size) {
    log_geometry g = nand_bdev_of(nd)->geo.default_geometry;
    const std::uint32_t overhead = g.packet_size - g.payload_size;
    const std::uint32_t payload = sector_size ? sector_size : g.payload_size;
    // The footer's room is whole packets of this size, so it follows the
    // packet size rather than the default's.
    g.header_size = eb_header_page_bytes(nd);
    g.payload_size = static_cast<std::uint16_t>(payload);
    g.packet_size = static_cast<std::uint16_t>(payload + overhead);
    g.tail_reserve = log_tail_reserve(g.packet_size);
    return g;
}

std::uint64_t format_capacity_estimate(nand_dev* nd, std::uint32_t sector_size) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || !b->lebs || !b->geometry_built) return 0;
    const log_geometry g = format_geometry(nd, sector_size);
    std::uint64_t packets = 0;
    for (std::uint16_t n = format_next_usable(nd, 0); n != 0xFFFF;
         n = format_next_usable(nd, n + 1u)) {
        const std::uint64_t end = leb_packet_area_end(nd, n, g);
        if (end > g.header_size) packets += (end - g.header_size) / g.packet_size;
    }
    return packets;
}

bool format_block_usable(nand_dev* nd, std::uint32_t block) {
    const leb_state* s = leb_get(nd, block);
    return s && !s->reserved;
}

std::uint16_t format_next_usable(nand_dev* nd, std::uint32_t from) {
    const std::uint32_t count = nand_bdev_of(nd)->leb_count;
    for (std::uint32_t n = from; n < count; ++n)
        if (format_block_usable(nd, n)) return static_cast<std::uint16_t>(n);
    return 0xFFFF;
}

int format_alloc_eb(void* ctx, append_point*, std::uint16_t* out_block, std::uint8_t* header,
                    std::uint32_t header_room, std::uint32_t* header_bytes) {
    auto* st = static_cast<format_state*>(ctx);
    nand_dev* nd = st->nd;
    if (st->spare == 0xFFFF) return -ENOSPC;
    const std::uint16_t block = st->spare;
    const std::uint32_t bytes = st->geometry.header_size;
    if (bytes > header_room) return -EINVAL;
    st->spare = 0xFFFF;
    st->current = block;
    st->noted[block] = 1;
    leb_scrambler_seed_new(nd, block);
    leb_get(nd, block)->erase_time = static_cast<std::uint32_t>(std::time(nullptr));
    st->sequence += header_sequence_step;
    nv_data_update(nd, false);
    eb_opener_page_build(nd, block, st->sequence, 0xFFFF, st->format_record, st->geometry, header,
                         bytes);
    // The NV record takes the new opener, so the card reports its new format.
    std::unique_ptr<std::uint8_t[]> plain(new (std::nothrow) std::uint8_t[bytes]);
    if (plain) {
        std::memcpy(plain.get(), header, bytes);
        const std::uint32_t p = eb_header_first_area(nd);
        eb_header_page_unpack(plain.get(), block, true, p, bytes - p);
        nv_data_stamp_opener(nd, plain.get() + eb_header_payload_start, true);
    }
    *out_block = block;
    *header_bytes = bytes;
    return 0;
}

int format_spare_prepare(format_state* st) {
    nand_dev* nd = st->nd;
    if (st->spare != 0xFFFF) return 0;
    std::uint16_t b = st->current == 0xFFFF ? format_next_usable(nd, 0)
                                            : format_next_usable(nd, st->current + 1u);
    if (b == 0xFFFF && st->current == 0xFFFF) return -ENOSPC;
    std::uint8_t result[erase_result_bytes];
    for (; b != 0xFFFF; b = format_next_usable(nd, b + 1u)) {
        int rc = 0;
        if (!st->erased[b]) rc = erase_finish(st, b, nand_erase_eb(nd, b, result, 0));
        if (rc == -EAGAIN) continue;
        if (rc != 0) return rc;
        if (leb_pads_check(nd, b) == 0) {
            st->spare = b;
            return 0;
        }
    }
    kqvo_print("%s: Not enough space available.\n", 3, nd->name);
    return -ENOSPC;
}

int format_erase_batch(format_state* st, const std::vector<std::uint16_t>& blocks) {
    nand_dev* nd = st->nd;
    std::vector<std::uint16_t> todo;
    for (std::uint16_t b : blocks)
        if (!st->erased[b]) todo.push_back(b);
    std::unique_ptr<batch_slot[]> slots(new (std::nothrow) batch_slot[todo.size()]);
    if (!slots && !todo.empty()) return -ENOMEM;
    batch_wait w;
    for (std::size_t i = 0; i < todo.size(); ++i) {
        slots[i].wait = &w;
        slots[i].status = 0;
        {
            kqvo_spin_guard lock(w.lock);
            ++w.outstanding;
        }
        // The request completes (and counts down) even when the submission
        // fails; only a request never had is counted back here.
        const int rc = nand_erase_eb_start(nd, todo[i], slots[i].result, batch_erase_done,
                                           reinterpret_cast<std::uint64_t>(&slots[i]));
        if (rc == -ENOMEM) {
            kqvo_spin_guard lock(w.lock);
            --w.outstanding;
            slots[i].status = rc;
        }
    }
    {
        kqvo_spin_guard lock(w.lock);
        while (w.outstanding != 0) kqvo_cv_timedwait(&w.waiters, &w.lock, KQVO_WAIT_FOREVER, false);
    }
    int first = 0;
    for (std::size_t i = 0; i < todo.size(); ++i) {
        const int rc = erase_finish(st, todo[i], slots[i].status);
        if (rc != 0 && rc != -EAGAIN && first == 0) first = rc;
    }
    return first;
}

}  // namespace qvo::driver
