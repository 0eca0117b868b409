// The groomer executor's writer half: parsed slots go back to the log's
// append point as raw packets, and each completed write moves its packets in
// the forward map and the validity bitmap.
#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "driver/bdev/nand_builders.h"
#include "driver/bdev/nand_dispatch.h"
#include "driver/bdev/nand_request.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/groom_exec.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/log_setup.h"
#include "driver/ftl/lrbtree_ops.h"
#include "driver/ftl/vbmap.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

// Writes a pass keeps in flight at most.
constexpr std::int32_t max_writes_in_flight = 4;

struct move_walk {
    std::uint64_t lba;
    std::uint64_t old_address;
    std::vector<lrbtree_extent> pieces;  // still at their old place
};

int still_old(lrbtree_extent* range, void* user, std::uint64_t address, lrbtree_run_view*) {
    auto* w = static_cast<move_walk*>(user);
    if (address == w->old_address + (range->start - w->lba)) w->pieces.push_back(*range);
    return 0;
}

bool channel_failed(groom_exec* exec) {
    return exec->log->nd && exec->log->nd->channel_state.load() == channel_state_failed;
}

// The packets of a slot that are not in the forward map: their validity
// moves with them.
bool bitmap_only(const groom_slot& s) {
    if (s.opcode != LOG_OP_SYSTEM) return false;
    const sys_lba_kind k = sys_lba_classify(s.lba);
    return k == sys_lba_trim_note || k == sys_lba_atomic_discard;
}

// Write error handler. REQUIRES: exec->lock held.
void write_error(groom_exec* exec, int error, const nand_op_append& a, std::int32_t count) {
    exec->command_error = error;
    if (error == -ENOSPC || (error == -EIO && channel_failed(exec))) {
        if (error != -ENOSPC)
            kqvo_print("%s: GC exec aborting (%d).\n", 3, log_name(exec->log), error);
        exec->aborting = 1;
        exec->gc->enabled = 0;
        return;
    }
    const kqvo_errno_name& e = kqvo_errno_names[kqvo_errno_translation_index(error)];
    kqvo_print("%s: GC exec is unable to write data (%s) @ %u,%u len: %u\n", 3, log_name(exec->log),
               e.name, a.lvec_count ? a.lvec[0].erase_block : 0xFFFFu,
               a.lvec_count ? a.lvec[0].first_packet : 0u, static_cast<unsigned>(count));
}

// The first slot at or after `i` that the write carries.
std::int32_t next_kept(const groom_exec* exec, std::int32_t i, std::int32_t end) {
    while (i < end && exec->slots[i].dropped) ++i;
    return i;
}

// Moves the packets the write of `io` carried to the log vectors of `a`,
// one piece of consecutive LBAs, old places and new places at a time.
int record_moves(groom_exec* exec, const groom_io& io, const nand_op_append& a) {
    qvo_log* log = exec->log;
    std::uint32_t v = 0, within = 0;
    std::uint64_t last_block = 0xFFFF, last_packet = 0;
    std::int32_t i = next_kept(exec, io.first_slot, io.end_slot);
    while (i < io.end_slot && v < a.lvec_count) {
        const groom_slot& s = exec->slots[i];
        const nand_log_vector& lv = a.lvec[v];
        std::uint32_t n = 1;
        std::int32_t j = i;
        while (!bitmap_only(s) && within + n < lv.packet_count) {
            const std::int32_t k = next_kept(exec, j + 1, io.end_slot);
            if (k >= io.end_slot) break;
            const groom_slot& t = exec->slots[k];
            if (t.opcode != s.opcode || t.lba != s.lba + n || t.packet != s.packet + n ||
                bitmap_only(t))
                break;
            ++n;
            j = k;
        }
        const std::uint32_t new_packet = lv.first_packet + within;
        if (bitmap_only(s)) {
            // Notes live in the bitmap only: the copy takes over its validity.
            if (vbmap_test(exec->gc->vbm, exec->eb, s.packet)) {
                vbmap_clear(exec->gc->vbm, exec->eb, s.packet, 1);
                vbmap_set(exec->gc->vbm, lv.erase_block, new_packet, 1);
            }
        } else {
            const std::int64_t moved =
                groom_map_move(exec->gc, s.lba, n, groom_media_address(log, exec->eb, s.packet),
                               groom_media_address(log, lv.erase_block, new_packet));
            if (moved < 0) return static_cast<int>(moved);
        }
        last_block = lv.erase_block;
        last_packet = new_packet + n;
        i = next_kept(exec, j + 1, io.end_slot);
        within += n;
        if (within >= lv.packet_count) {
            ++v;
            within = 0;
        }
    }
    if (last_block != 0xFFFF) {
        log->last_write_lock.acquire();
        log->last_write = last_block | last_packet << 32;
        log->last_write_lock.release();
    }
    return 0;
}

void write_done(nand_request* req, std::uint64_t, std::uint32_t, void* context) {
    auto* w = static_cast<groom_io*>(context);
    groom_exec* exec = w->exec;
    const nand_op_append& a = req->params.append;
    int error = req->chain_error ? req->chain_error : req->status;
    exec->lock.acquire();
    if (exec->flags & groom_flag_orphan) return groom_io_finish(w, &exec->writes_in_flight);
    exec->lock.release();
    std::uint32_t wrote = 0;
    for (std::uint32_t i = 0; i < a.lvec_count; ++i) wrote += a.lvec[i].packet_count;
    if (error == 0 && wrote != static_cast<std::uint32_t>(w->count)) {
        kqvo_print("%s: GC exec verification failure - wrote %d, added %d\n", 3,
                   log_name(exec->log), static_cast<int>(wrote), static_cast<int>(w->count));
        error = -EINVAL;
    }
    // Only a verified write moves anything: otherwise the old copies stay
    // valid and the block is groomed again.
    if (error == 0) error = record_moves(exec, *w, a);
    exec->lock.acquire();
    if (error == 0)
        exec->gc->bytes_copied += std::uint64_t{wrote} * exec->log->geometry.packet_size;
    ++exec->writes_completed;
    if (error != 0) write_error(exec, error, a, w->count);
    groom_io_finish(w, &exec->writes_in_flight);
}

// Issues the append of the `count` slots of [first, end) that are not
// dropped. REQUIRES: no lock held.
int issue_write(groom_exec* exec, std::int32_t first, std::int32_t end, std::int32_t count) {
    qvo_log* log = exec->log;
    nand_request* req;
    groom_io* w = groom_io_start(exec, first, end, count, "write", &req);
    if (!w) return -ENOMEM;
    req->op = NAND_OP_APPEND;
    req->data_kind = NAND_DATA_RAW_PACKETS;
    nand_op_append& a = req->params.append;
    a.ap = log->ap;
    a.opcode = 0;
    a.packet_word = 0;
    a.length = static_cast<std::uint32_t>(count) * log->geometry.packet_size;
    a.packet_count = static_cast<std::uint32_t>(count);
    a.lvec_count = 0;
    req->flags |= NAND_REQ_SLOT_ALIGN;
    exec->lock.acquire();
    ++exec->writes_issued;
    exec->lock.release();
    return groom_io_submit(w, req, write_done, &exec->writes_in_flight);
}

// Drops the slots whose LBAs a host write in flight covers: that write
// supersedes them. REQUIRES: exec->lock held.
void drop_overwritten(groom_exec* exec) {
    for (std::int32_t i = 0; i < exec->first_free_slot;) {
        groom_slot& s = exec->slots[i];
        if (s.dropped || bitmap_only(s)) {
            ++i;
            continue;
        }
        std::int32_t n = 1;
        while (i + n < exec->first_free_slot && !exec->slots[i + n].dropped &&
               exec->slots[i + n].opcode == s.opcode && exec->slots[i + n].lba == s.lba + n)
            ++n;
        std::uint64_t offset = 0;
        if (log_inflight_overlap(&exec->log->inflight, s.lba, static_cast<std::uint64_t>(n),
                                 &offset) != 0)
            for (std::int32_t k = 0; k < n; ++k) {
                std::uint64_t o = 0;
                if (log_inflight_overlap(&exec->log->inflight, exec->slots[i + k].lba, 1, &o) != 0)
                    exec->slots[i + k].dropped = 1;
            }
        i += n;
    }
}

}  // namespace

void groom_write_parsed(groom_exec* exec) {
    const std::uint32_t p = exec->log->geometry.packet_size;
    exec->lock.acquire();
    drop_overwritten(exec);
    std::int32_t i = next_kept(exec, 0, exec->first_free_slot);
    while (i < exec->first_free_slot && !exec->aborting) {
        // A write takes the slots that are not dropped, in pieces, up to the
        // pages one media request maps.
        std::uint32_t pages = 0;
        std::int32_t end = i, count = 0;
        while (end < exec->first_free_slot) {
            std::int32_t n = 0;
            while (end + n < exec->first_free_slot && !exec->slots[end + n].dropped) ++n;
            const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(exec->buffer) +
                                     static_cast<std::uintptr_t>(end) * p;
            // The piece is cut to the pages left.
            std::int32_t take = n;
            while (take > 0 &&
                   pages + (a + static_cast<std::uintptr_t>(take) * p + 4095) / 4096 - a / 4096 >
                       exec->write_page_limit)
                --take;
            if (take == 0) break;
            pages += static_cast<std::uint32_t>(
                (a + static_cast<std::uintptr_t>(take) * p + 4095) / 4096 - a / 4096);
            count += take;
            end += take;
            if (take < n) break;
            end = next_kept(exec, end, exec->first_free_slot);
        }
        while (exec->writes_in_flight >= max_writes_in_flight)
            kqvo_cv_timedwait(&exec->wake, &exec->lock, 1000000, false);
        exec->lock.release();
        const int rc = issue_write(exec, i, end, count);
        exec->lock.acquire();
        if (rc != 0) {
            exec->lock.release();
            groom_exec_abort(exec, rc);
            exec->lock.acquire();
            break;
        }
        i = next_kept(exec, end, exec->first_free_slot);
    }
    exec->lock.release();
}

std::int64_t groom_map_move(groom_control* gc, std::uint64_t lba, std::uint64_t count,
                            std::uint64_t old_address, std::uint64_t new_address) {
    lrbtree* map = gc->map;
    qvo_log* log = gc->log;
    const std::uint64_t stride = log->packets_per_eb + 1;
    move_walk w{lba, old_address, {}};
    lrbtree_visitor visitor;
    visitor.on_data_range = still_old;
    lrbtree_extent range{lba, count};
    // The walk and the update are one step under the map mutex: a host write
    // or trim that completes meanwhile is either before both or after both.
    map->mutex.acquire();
    int rc = lrbtree_walk_range(map, &range, &visitor, &w, 0, lba, lba + count);
    std::int64_t moved = 0;
    for (const lrbtree_extent& piece : w.pieces) {
        if (rc != 0) break;
        const std::uint64_t offset = piece.start - lba;
        lrbtree_range record{piece.start, piece.length, new_address + offset, 0, 0};
        rc = lrbtree_update_ranges_locked(map, &record, 1);
        if (rc != 0) break;
        const std::uint64_t a = new_address + offset - 16;
        rc = vbmap_set(gc->vbm, static_cast<std::uint32_t>(a / stride),
                       static_cast<std::uint32_t>(a % stride),
                       static_cast<std::uint32_t>(piece.length));
        moved += static_cast<std::int64_t>(piece.length);
    }
    map->mutex.release();
    if (rc != 0) {
        kqvo_print("%s: Failed to record sectors in mdt.\n", 0, log_name(log));
        log_fail(log, log_fail_invalid_block);
        return rc;
    }
    return moved;
}

}  // namespace qvo::driver
