// Completion of write/trim chains and flushes.
#include "driver/block/bdev_write_complete.h"

#include <cstring>

#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_handoff.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_io.h"
#include "driver/block/bdev_units_ops.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/log_setup.h"
#include "driver/ftl/lrbtree_ops.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

void fail_log(bdev_instance* inst) {
    if (log_state_get(&inst->log) != QVO_LOG_UNRECOVERABLE_ERROR)
        log_fail(&inst->log, log_fail_invalid_block);
}

// The newest completed append: block in bits 0-15, packet in bits 32-55.
void last_write_advance(bdev_instance* inst, const nand_log_vector& v) {
    const std::uint64_t end =
        v.erase_block | static_cast<std::uint64_t>(v.first_packet + v.packet_count) << 32;
    inst->log.last_write_lock.acquire();
    inst->log.last_write = end;
    inst->log.last_write_lock.release();
}

int set_valid(bdev_instance* inst, const nand_log_vector* v, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
        if (int rc = vbmap_set(&inst->vbm, v[i].erase_block, v[i].first_packet, v[i].packet_count);
            rc != 0)
            return rc;
    return 0;
}

int trim_complete(bdev_instance* inst, nand_request* req, const write_note_state& state,
                  std::uint64_t length) {
    if (state.kind == write_trim_no_record || length == 0) return 0;
    std::int64_t change = 0;
    if (int rc = mdt_record_trim(0, inst, state.start, length, state.bound, &change); rc != 0)
        return rc;
    if (state.kind != write_trim_note) return 0;
    const nand_op_append& a = req->params.append;
    if (change != 0 && set_valid(inst, a.lvec, a.lvec_count) != 0) {
        kqvo_print("%s: Failed to record trim note in validity map.  Failing\n", 3,
                   bdev_get_name(inst));
        fail_log(inst);
        return -5;
    }
    if (a.lvec_count) last_write_advance(inst, a.lvec[a.lvec_count - 1]);
    return 0;
}

}  // namespace

write_note_state write_note_get(const nand_request* req) {
    write_note_state s;
    std::memcpy(&s, req->scratch, sizeof s);
    return s;
}

void write_note_set(nand_request* req, const write_note_state& state) {
    static_assert(sizeof(write_note_state) <= NAND_REVIEW_OFFSET);
    std::memcpy(req->scratch, &state, sizeof state);
}

std::uint64_t bdev_media_address(const bdev_instance* inst, std::uint16_t block,
                                 std::uint32_t packet) {
    return log_compact_addr(block, packet, inst->log.packets_per_eb);
}

int mdt_record_sectors(std::uint32_t flags, const nand_log_vector* placements, std::uint32_t count,
                       bdev_instance* inst, std::uint64_t start) {
    lrbtree_range records[3];
    std::uint64_t at = start;
    for (std::uint32_t i = 0; i < count; ++i) {
        records[i] = lrbtree_range{
            at, placements[i].packet_count,
            bdev_media_address(inst, placements[i].erase_block, placements[i].first_packet), 0, 0};
        at += placements[i].packet_count;
    }
    int rc = lrbtree_update_ranges(inst->map, records, count);
    if (rc != 0) {
        kqvo_print("%s: Failed to record sectors in mdt.\n", 0, bdev_get_name(inst));
    } else if ((rc = set_valid(inst, placements, count)) == 0 && !(flags & 1)) {
        for (std::uint32_t i = 0; i < count && rc == 0; ++i)
            if (records[i].delta != 0)
                rc = bdev_units().account_range(inst, records[i].start, records[i].length,
                                                records[i].delta);
        if (rc != 0 && rc != -6)
            kqvo_print("%s: Internal software erorr - vsu actg.\n", 0, bdev_get_name(inst));
        if (rc == -6) rc = 0;
    }
    if (rc != 0) {
        fail_log(inst);
        return rc;
    }
    if (count) last_write_advance(inst, placements[count - 1]);
    return 0;
}

int mdt_record_trim(std::uint32_t flags, bdev_instance* inst, std::uint64_t start,
                    std::uint64_t length, std::uint64_t bound, std::int64_t* change) {
    lrbtree_range r{start, length, 0, bound, 0};
    const int rc = lrbtree_update_ranges(inst->map, &r, 1);
    *change = r.delta;
    if (rc != 0 && rc != -2) {
        kqvo_print("%s: Internal software error - md trim.\n", 0, bdev_get_name(inst));
        fail_log(inst);
        return rc;
    }
    if (r.delta != 0 && !(flags & 1)) {
        const int a = bdev_units().account_range(inst, start, length, r.delta);
        if (a < 0 && a != -6) {
            kqvo_print("%s: Internal software error - vsu trim.\n", 0, bdev_get_name(inst));
            fail_log(inst);
            return a;
        }
    }
    return 0;
}

int mdt_invalidate(void* context, std::uint64_t, std::uint64_t length, std::uint64_t old_address,
                   lrbtree_range*) {
    auto* inst = static_cast<bdev_instance*>(context);
    std::uint32_t block = 0, packet = 0;
    if (!log_compact_decode(old_address, inst->log.packets_per_eb, &block, &packet)) return 0;
    vbmap_clear(&inst->vbm, block, packet, static_cast<std::uint32_t>(length));
    return 0;
}

void bdev_write_complete(nand_request* first, std::uint64_t, std::uint32_t, void* context) {
    auto* head = static_cast<kqvo_bio*>(context);
    bdev_instance* inst = bdev_disk_instance(head->executing_disk);
    int status = first->chain_error ? first->chain_error : first->status;
    if (status == 0) {
        nand_request* req = first;
        for (kqvo_bio* b = head; b; b = b->next, req = nand_request_chain_next(req)) {
            const write_note_state state = write_note_get(req);
            int rc;
            if (state.kind == write_data) {
                rc = mdt_record_sectors(0, req->params.append.lvec, req->params.append.lvec_count,
                                        inst, state.start);
                if (rc != 0) nand_request_dump(req, "MDUPFAIL:", false, true);
            } else {
                rc = trim_complete(inst, req, state, b->length);
            }
            // Data the map does not know of is lost: the caller hears of it.
            if (rc != 0 && status == 0) status = -5;
        }
    }
    for (kqvo_bio* b = head; b; b = b->next)
        if (b->command == KQVO_BIO_CMD_WRITE)
            log_inflight_remove(&inst->log.inflight, &b->inflight);
    bdev_write_unreserve(inst, write_note_get(first).reserved);
    bdev_write_chain_complete(inst, head, status);
}

void bdev_flush_complete(nand_request* req, std::uint64_t, std::uint32_t, void* context) {
    // The barrier's own result: a flush that did not reach the media fails.
    const int status = req->chain_error ? req->chain_error : req->status;
    bdev_bio_complete(static_cast<kqvo_bio*>(context), status);
}

}  // namespace qvo::driver
