// Write credits of the groomer against host writes.
#include "driver/ftl/groom_pacing.h"

#include <algorithm>
#include <atomic>

#include "driver/bdev/nand_request.h"
#include "driver/ftl/groom_policy.h"
#include "driver/ftl/groom_queues.h"
#include "driver/ftl/vbmap.h"

namespace qvo::driver {

namespace {

// Weight of the raw step by u, how close free space is to the wall (0
// plenty ... 32 at the wall), in percent.
constexpr std::uint32_t pace[33] = {10, 12, 12,  12,  12,  13,  13,  15,  15,  15,  18,
                                    20, 25, 30,  40,  50,  60,  65,  70,  75,  80,  85,
                                    90, 95, 100, 105, 115, 135, 175, 250, 400, 800, 10000};

std::uint64_t packets_of(const nand_request* req, std::uint64_t bytes) {
    const std::uint32_t payload = req->geometry.payload_size;
    return payload ? (bytes + payload - 1) / payload : 0;
}

}  // namespace

std::uint32_t groom_write_credit(groom_control* gc, std::uint16_t block) {
    qvo_log* log = gc->log;
    const std::uint64_t usable = groom_block_usable(log, block);
    const std::uint64_t valid =
        gc->vbm && gc->vbm->counts ? gc->vbm->counts[block].valid.load() : 0;
    std::uint64_t f = usable ? valid * 10000 / usable : 0;
    f = (f + 2ull * gc->effectiveness[1].load()) / 3;
    const bool urgent = std::atomic_ref(log->ebs[block].groom_class).load() == groom_class_urgent;
    std::uint64_t g = urgent ? 8000 : std::min<std::uint64_t>(f, 10000);
    g = 1000000 / (10001 - g) * g / 10000;
    std::uint32_t u = 0;
    const std::uint64_t h_delta = gc->high_water_delta;
    if (h_delta > 0) {
        const std::uint64_t wall = gc_runway(log) + gc->low_water_delta;
        const std::uint64_t free = log_free_packets(log);
        const std::uint64_t h = free > wall ? free - wall : 0;
        u = static_cast<std::uint32_t>((h_delta - std::min(h_delta, h)) * 32 / h_delta);
    }
    g = g * pace[u] / 100;
    std::uint32_t step;
    if (urgent && g < 400)
        step = 800;
    else if (g < 8)
        step = 16;
    else
        step = static_cast<std::uint32_t>(std::min<std::uint64_t>(2 * g, 0x7FFFFFFF));
    gc->write_credit_step = step;
    return step;
}

void groom_throttle_account(qvo_log* log, const nand_request* req, bool force) {
    groom_control* gc = log->gc;
    if (!gc) return;
    const bool groomer = (req->flags & NAND_REQ_GROOMER) != 0;
    const std::int64_t step = gc->write_credit_step.load();
    const std::int64_t balance = gc->credit_balance.load();
    std::uint64_t p;
    if (req->op == NAND_OP_APPEND) {
        p = packets_of(req, req->params.append.length);
        if (groomer) {
            if (force || balance > 0) gc->credit_balance -= 100 * static_cast<std::int64_t>(p);
        } else if (force || balance <= 0) {
            gc->credit_balance += step * static_cast<std::int64_t>(p);
        }
    } else if (req->op == NAND_OP_READ || req->op == NAND_OP_MASKED_PAGE_READ) {
        p = packets_of(req, req->params.read.length);
        if (groomer) {
            if (force || balance > 0) gc->credit_balance -= 100 * static_cast<std::int64_t>(p);
        } else {
            gc->credit_balance += step * static_cast<std::int64_t>(p) / 8;
        }
    }
}

std::int32_t groom_throttle_sign(qvo_log* log) {
    groom_control* gc = log->gc;
    if (!gc) return 0;
    const auto step = static_cast<std::int32_t>(gc->write_credit_step.load());
    return gc->credit_balance.load() > 0 ? step : -step;
}

void groom_note_host_bytes(qvo_log* log, std::uint64_t bytes) {
    if (log->gc) log->gc->host_bytes += bytes;
}

}  // namespace qvo::driver
