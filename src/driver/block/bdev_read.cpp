// The device disk's read operation: a walk of the forward map over the
// requested sectors builds one NAND read per mapped piece and a zero fill
// per unmapped one, each over its slice of the caller's buffer. A walk that
// runs out of NAND requests submits what it built; the rest is read by a
// work item once that part completed.
#include <atomic>

#include "driver/bdev/nand_dispatch.h"
#include "driver/bdev/nand_request.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_io.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/lrbtree_ops.h"
#include "driver/port/kqvo_print.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

namespace {

struct read_walk {
    kqvo_bio* head;
    bdev_instance* inst;
    nand_request* first;
    bool first_used;
    std::uint64_t max_sectors;
};

nand_request* next_request(read_walk* w) {
    if (!w->first_used) {
        w->first_used = true;
        return w->first;
    }
    nand_request* slot = w->first;
    return nand_request_alloc_linked(w->inst->nd, &slot);
}

// Points the request at its slice of the caller's buffer.
int map_slice(read_walk* w, nand_request* req, std::uint64_t start, std::uint64_t count) {
    kqvo_bio* head = w->head;
    const std::uint32_t sector = head->executing_disk->sector_size;
    req->sgl = head->data;
    const int rc =
        kqvo_sgl_map_window(head->data, &req->issue.xfer_map,
                            static_cast<std::uint32_t>((start - head->read_start) * sector),
                            static_cast<std::uint32_t>(count * sector));
    if (rc != 0) return rc;
    req->issue.active_map = &req->issue.xfer_map;
    req->flags |= NAND_REQ_DMA_READ;
    return 0;
}

void advance(kqvo_bio* head, std::uint64_t count) {
    head->read_current += count;
    head->read_remaining -= count;
}

int piece_mapped(lrbtree_extent* range, void* user, std::uint64_t address, lrbtree_run_view*) {
    auto* w = static_cast<read_walk*>(user);
    bdev_instance* inst = w->inst;
    const qvo_log& log = inst->log;
    if (range->length > w->max_sectors || address < 16) return -22;
    const std::uint64_t a = address - 16;
    const auto block = static_cast<std::uint32_t>(a / (log.packets_per_eb + 1));
    const auto packet = static_cast<std::uint32_t>(a % (log.packets_per_eb + 1));
    if (block < log.first_block ||
        block >= static_cast<std::uint32_t>(log.first_block) + log.block_count)
        return -22;
    std::atomic_ref(inst->log.ebs[block].busy).fetch_add(1);
    nand_request* req = next_request(w);
    if (!req) {
        std::atomic_ref(inst->log.ebs[block].busy).fetch_sub(1);
        return -11;
    }
    const log_geometry& g = log.geometry;
    req->op = NAND_OP_READ;
    req->data_kind = NAND_DATA_PACKETS;
    req->geometry = g;
    nand_op_read& r = req->params.read;
    r.erase_block = static_cast<std::uint16_t>(block);
    r.offset = g.header_size + static_cast<std::uint64_t>(packet) * g.packet_size;
    r.length = static_cast<std::uint32_t>(range->length * g.payload_size);
    r.media_bytes = static_cast<std::uint32_t>(range->length * g.packet_size);
    r.packet_count = range->length;
    r.opcode = log_data_opcode(range->start);
    r.first_lba = range->start;
    if (int rc = map_slice(w, req, range->start, range->length); rc != 0) {
        kqvo_print("%s: failed to map bio buffer to request: %d\n", 3, bdev_get_name(inst), rc);
        std::atomic_ref(inst->log.ebs[block].busy).fetch_sub(1);
        req->data_kind = NAND_DATA_ZEROS;  // nothing to lower at completion
        return -1;
    }
    advance(w->head, range->length);
    return 0;
}

int piece_unmapped(lrbtree_extent* range, void* user) {
    auto* w = static_cast<read_walk*>(user);
    if (range->length > w->max_sectors) return -7;
    nand_request* req = next_request(w);
    if (!req) return -11;
    const std::uint32_t sector = w->head->executing_disk->sector_size;
    req->op = NAND_OP_READ;
    req->data_kind = NAND_DATA_ZEROS;
    req->geometry = w->inst->log.geometry;
    req->params.read.length = static_cast<std::uint32_t>(range->length * sector);
    req->params.read.erase_block = 0xFFFF;
    w->head->unmapped_bytes += range->length * sector;
    if (int rc = map_slice(w, req, range->start, range->length); rc != 0) {
        kqvo_print("%s: failed to map bio buffer to request\n", 3, bdev_get_name(w->inst));
        return -1;
    }
    advance(w->head, range->length);
    return 0;
}

// Lowers the reads-in-flight count of every block the chain read.
void reads_done(bdev_instance* inst, nand_request* first) {
    nand_request* req = first;
    do {
        if (req->op == NAND_OP_READ && req->data_kind == NAND_DATA_PACKETS &&
            req->params.read.erase_block < inst->log.blocks)
            std::atomic_ref(inst->log.ebs[req->params.read.erase_block].busy).fetch_sub(1);
        req = nand_request_chain_next(req);
    } while (req != first);
}

int media_status(int status) {
    return status <= -1024 && status >= -1029 ? -5 : status;
}

int read_walk_submit(kqvo_bio* head);

void read_complete(nand_request* first, std::uint64_t, std::uint32_t, void* context) {
    auto* head = static_cast<kqvo_bio*>(context);
    bdev_instance* inst = bdev_disk_instance(head->executing_disk);
    reads_done(inst, first);
    const int status = first->chain_error ? first->chain_error : first->status;
    if (status != 0 || head->read_remaining == 0) {
        bdev_bio_complete(head, media_status(status));
        return;
    }
    // The rest is walked from a work item, where taking requests may wait.
    head->read_work.function = [](veltra_work* work) {
        kqvo_bio* bio = reinterpret_cast<kqvo_bio*>(reinterpret_cast<char*>(work) -
                                                    offsetof(kqvo_bio, read_work));
        nand_request* req = bio->holder->req;
        nand_request_free_related(req);
        nand_request_reset(req, req);
        read_walk_submit(bio);
    };
    head->read_work.device = nullptr;
    veltra_schedule_work(&head->read_work);
}

// Walks the map from the current sector and submits what it built.
int read_walk_submit(kqvo_bio* head) {
    bdev_instance* inst = bdev_disk_instance(head->executing_disk);
    read_walk w{head, inst, head->holder->req, false,
                bdev_max_request_sectors(head->executing_disk)};
    if (head->read_remaining == 0 ||
        head->read_current + head->read_remaining < head->read_current) {
        bdev_bio_complete(head, -2);
        return -2;
    }
    std::uint32_t flags = LRB_WALK_MERGE;
    if (head->flags & KQVO_BIO_NOWAIT) flags |= LRB_WALK_LOCK | LRB_WALK_TRY;
    lrbtree_visitor v;
    v.on_data_range = piece_mapped;
    v.on_empty_range = piece_unmapped;
    const std::uint64_t start = head->read_current, end = start + head->read_remaining;
    lrbtree_extent range{start, end - start};
    const int rc = lrbtree_walk_range(inst->map, &range, &v, &w, flags, start, end);
    if (rc == -16) {
        head->status = -16;
        return -16;
    }
    if (rc < 0 && rc != -11) {
        kqvo_print("%s: unable to complete read (errno = %d)\n", 0, bdev_get_name(inst), rc);
        if (w.first_used) reads_done(inst, w.first);
        bdev_bio_complete(head, rc);
        return rc;
    }
    if (!w.first_used) {
        bdev_bio_complete(head, rc == -11 ? -12 : 0);
        return 0;
    }
    head->flags &= ~KQVO_BIO_NOWAIT;
    w.first->flags |= NAND_REQ_SYNC;
    w.first->callback = read_complete;
    w.first->callback_ctx = head;
    if (nand_request_chain_check(w.first) != 0) nand_request_dump_chain(w.first);
    nand_request_submit(w.first);
    return 0;
}

}  // namespace

int bdev_disk_read(bdev_disk* disk, kqvo_bio* head) {
    bdev_instance* inst = bdev_disk_instance(disk);
    if (log_state_get(&inst->log) == QVO_LOG_UNRECOVERABLE_ERROR) {
        bdev_bio_complete(head, -5);
        return -5;
    }
    head->start_time = qvo::kernel::clock_us();
    head->read_start = head->read_current = head->address + head->issuing_disk->base;
    head->read_remaining = head->length;
    head->unmapped_bytes = 0;
    if (!bdev_range_valid(inst, head->read_start, head->length)) {
        bdev_bio_complete(head, -5);
        return -5;
    }
    if (head->data->total_bytes != head->length * disk->sector_size) {
        bdev_bio_complete(head, -22);
        return -22;
    }
    return read_walk_submit(head);
}

}  // namespace qvo::driver
