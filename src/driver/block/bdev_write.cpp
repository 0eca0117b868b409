// The device disk's write and flush operations: checks, space reservation,
// and one append (or trim note, or barrier) per block request, submitted as
// one chain on the data log's append point.
#include <cstring>

#include "driver/bdev/append_point.h"
#include "driver/bdev/nand_builders.h"
#include "driver/bdev/nand_dispatch.h"
#include "driver/bdev/nand_request.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_io.h"
#include "driver/block/bdev_write_complete.h"
#include "driver/ftl/groom_pacing.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/lrbtree_ops.h"
#include "driver/port/kqvo_print.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

namespace {

constexpr std::uint64_t max_chain = 256;
constexpr std::uint64_t max_write_sectors = 2048;
constexpr std::uint64_t flush_flags = NAND_REQ_FLUSH_UNLESS_POWERCUT | NAND_REQ_FLUSH_WAIT;

nand_request* request_of(kqvo_bio* bio) {
    return bio->holder->req;
}

// A trim that removes nothing and overlaps nothing in flight needs no note.
bool trim_needs_note(bdev_instance* inst, std::uint64_t start, std::uint64_t length) {
    std::uint64_t offset;
    if (length != 0) {
        if (start + length < start) return true;
        lrbtree_found_range found{};
        lrbtree_visitor v;
        v.on_data_range = lrbtree_stop_at_data;
        lrbtree_extent range{start, length};
        const int rc = lrbtree_walk_range(inst->map, &range, &v, &found, 0, start, start + length);
        if (rc == -11 || (rc != 0)) return true;
    }
    return log_inflight_overlap(&inst->log.inflight, start, length ? length : 1, &offset) != 0;
}

bool chain_write_overlaps(kqvo_bio* head, kqvo_bio* trim, std::uint64_t base) {
    const std::uint64_t s2 = trim->address + base, n2 = trim->length;
    for (kqvo_bio* b = head; b && b != trim; b = b->next) {
        if (b->command != KQVO_BIO_CMD_WRITE) continue;
        const std::uint64_t s1 = b->address + base;
        if (s1 < s2 + n2 && s2 < s1 + b->length) return true;
    }
    return false;
}

void barrier_build(nand_request* req, bdev_instance* inst) {
    req->op = NAND_OP_BARRIER;
    req->geometry = inst->log.geometry;
    req->params.barrier.ap = inst->log.ap;
}

// Builds a trim: a barrier, or (with persistent trims) a note of its range,
// shared with the previous note of the chain while that has room.
void trim_build(bdev_instance* inst, kqvo_bio* bio, nand_request* req, nand_request** previous_note,
                std::uint64_t start, bool atomic, bool overlaps_write) {
    write_note_state note{};
    note.start = start;
    note.bound = bio->trim_cookie;
    const bool persistent = inst->log.format.persistent_trim != 0;
    // A bound of log position 0 keeps every mapping: nothing is older.
    if (bio->trim_cookie == 0) {
        note.kind = write_trim_no_record;
        write_note_set(req, note);
        barrier_build(req, inst);
        return;
    }
    const bool needs = persistent && ((bio->length != 0 && overlaps_write) ||
                                      trim_needs_note(inst, start, bio->length));
    if (!needs) {
        note.kind = persistent ? write_trim_no_record : write_trim_plain;
        write_note_set(req, note);
        barrier_build(req, inst);
        return;
    }
    // A trim by age keeps what was written after its bound: the note carries
    // the bound, so that a rebuild removes no more than this trim did. A
    // stamp of 0 stands for the note's own position (everything before it).
    const std::uint64_t stamp = bio->trim_cookie == KQVO_BIO_TRIM_ALL ? 0 : bio->trim_cookie;
    const log_trim_range range{bio->length, start, stamp};
    if (*previous_note) {
        std::uint8_t* record = (*previous_note)->inline_buf;
        const std::size_t grown =
            log_trim_note_add(record, sizeof(*previous_note)->inline_buf, range);
        if (grown != 0) {
            (*previous_note)->params.append.length = static_cast<std::uint32_t>(grown);
            kqvo_sgl_reset((*previous_note)->sgl);
            kqvo_sgl_map_bytes_gen((*previous_note)->sgl, record,
                                   static_cast<std::uint32_t>(grown));
            note.kind = write_trim_shared;
            write_note_set(req, note);
            barrier_build(req, inst);
            return;
        }
    }
    std::uint8_t record[88];
    const std::size_t length = log_trim_note_start(record, atomic, range);
    kqvo_sgl_reset(req->sgl);
    nand_request_setup_append(req, inst->log.ap, record, static_cast<std::uint32_t>(length), 0);
    note.kind = write_trim_note;
    write_note_set(req, note);
    *previous_note = req;
}

void append_build(bdev_instance* inst, kqvo_bio* bio, nand_request* req, std::uint64_t start) {
    const log_geometry& g = inst->log.geometry;
    write_note_set(req, write_note_state{write_data, start, 0, 0});
    req->op = NAND_OP_APPEND;
    req->data_kind = NAND_DATA_PACKETS;
    req->geometry = g;
    nand_op_append& a = req->params.append;
    a.ap = inst->log.ap;
    a.opcode = log_data_opcode(start);
    a.packet_word = start;
    a.length = static_cast<std::uint32_t>(bio->length * g.payload_size);
    a.packet_count = static_cast<std::uint32_t>(bio->length);
    req->issue.packing_unit = g.payload_size;
    req->issue.packed_unit_size = g.packet_size;
    req->flags |= NAND_REQ_SLOT_ALIGN | NAND_REQ_PAD_END | NAND_REQ_SPACE_FIELD;
    bio->inflight = log_inflight_entry{};
    bio->inflight.start = start;
    bio->inflight.count = bio->length;
}

// Enters the chain's writes in the log's in-flight table, then submits it.
int chain_submit(bdev_instance* inst, kqvo_bio* head) {
    for (kqvo_bio* b = head; b; b = b->next)
        if (b->command == KQVO_BIO_CMD_WRITE) log_inflight_add(&inst->log.inflight, &b->inflight);
    nand_request* first = request_of(head);
    if (nand_request_chain_check(first) != 0) nand_request_dump_chain(first);
    nand_request_submit(first);
    return 0;
}

}  // namespace

bool bdev_range_valid(const bdev_instance* inst, std::uint64_t start, std::uint64_t length) {
    constexpr std::uint64_t hidden_base = 0x00FFFFFF00000000ull, address_end = 1ull << 56;
    const std::uint64_t exposed = bdev_exposed_capacity(inst);
    if (start <= exposed && length <= exposed - start) return true;
    return start >= hidden_base && start < address_end && length <= address_end - start;
}

int bdev_write_check(bdev_disk* disk, bdev_instance* inst, kqvo_bio* head) {
    const std::uint64_t max_request = bdev_max_request_sectors(disk->parent ? disk->parent : disk);
    std::uint64_t count = 0;
    bool trims = false;
    const bool atomic = (head->flags & KQVO_BIO_ATOMIC) != 0;
    for (kqvo_bio* b = head; b; b = b->next) {
        ++count;
        if (b->command == KQVO_BIO_CMD_WRITE) {
            if (b->length > max_write_sectors) {
                kqvo_print("%s: Invalid request size: %llu\n", 3, disk->name,
                           static_cast<unsigned long long>(b->length));
                return -22;
            }
            if (b->length > max_request) return -7;
        } else if (b->command == KQVO_BIO_CMD_TRIM) {
            trims = true;
        } else {
            return -22;
        }
        if (((b->flags & KQVO_BIO_ATOMIC) != 0) != atomic) return -22;
        if (!bdev_range_valid(inst, b->address + head->issuing_disk->base, b->length)) return -5;
        if (count > max_chain) {
            kqvo_print("%s: Bio chain count exceeds the max count (%d) supported.\n", 3, disk->name,
                       static_cast<int>(max_chain));
            return -22;
        }
    }
    if (!atomic) return 0;
    const char* refusal = nullptr;
    if (!inst->log.format.atomic_writes || inst->log.format.feature_level < 1)
        refusal = "Atomic write attempt on device not formatted with atomic write support.";
    else if (trims && !inst->log.format.persistent_trim)
        refusal = "Atomic trim attempt on device not formatted with persistent trim support.";
    // The append path writes no atomic packet groups yet.
    if (!refusal) return -95;
    if (!inst->atomic_refusal_printed.exchange(true))
        kqvo_print("%s: %s\n", 3, disk->name, refusal);
    return -22;
}

int bdev_disk_write(bdev_disk* disk, kqvo_bio* head) {
    bdev_instance* inst = bdev_disk_instance(disk);
    const std::uint64_t now = qvo::kernel::clock_us();
    if (log_state_get(&inst->log) == QVO_LOG_UNRECOVERABLE_ERROR) {
        bdev_bio_complete(head, -5);
        return -5;
    }
    if ((inst->flags.load() & BDEV_FLAG_RO_DESCRIPTOR) || inst->read_only_mode == 2) {
        bdev_bio_complete(head, -30);
        return -30;
    }
    if (int rc = bdev_write_check(disk, inst, head); rc != 0) {
        bdev_bio_complete(head, rc);
        return rc;
    }
    std::uint64_t writes = 0, trims = 0;
    for (kqvo_bio* b = head; b; b = b->next) {
        b->start_time = now;
        if (b->command == KQVO_BIO_CMD_WRITE) {
            writes += b->length;
            if (b->data->total_bytes != b->length * inst->log.geometry.payload_size) {
                bdev_bio_complete(head, -22);
                return -22;
            }
        } else {
            ++trims;
        }
    }
    const std::uint64_t space = writes + (inst->log.format.persistent_trim ? trims : 0);
    if (space != 0) {
        if (int rc = bdev_write_reserve(inst, space, !(head->flags & KQVO_BIO_NOWAIT)); rc != 0) {
            head->status = rc;
            if (rc == -28 || rc == -16) return rc;
            bdev_bio_complete(head, rc);
            return rc;
        }
    }
    groom_note_host_bytes(&inst->log, space * inst->log.geometry.payload_size);
    // The executing disk's base makes unit addresses absolute.
    const std::uint64_t base = head->issuing_disk->base;
    const bool atomic = false;  // refused by the checks
    nand_request* first = request_of(head);
    nand_request* previous_note = nullptr;
    nand_request* last_append = nullptr;
    for (kqvo_bio* b = head; b; b = b->next) {
        nand_request* req = request_of(b);
        if (req != first) nand_request_reset(req, first);
        const std::uint64_t start = b->address + base;
        if (b->command == KQVO_BIO_CMD_TRIM) {
            const bool overlap = chain_write_overlaps(head, b, base);
            if (overlap) previous_note = nullptr;
            trim_build(inst, b, req, &previous_note, start, atomic, overlap);
        } else {
            append_build(inst, b, req, start);
        }
        if (req->op == NAND_OP_APPEND) last_append = req;
    }
    if (last_append && (head->flags & KQVO_BIO_WRITE_FLUSH)) last_append->flags |= flush_flags;
    first->flags |= NAND_REQ_MIXED | NAND_REQ_SYNC;
    first->callback = bdev_write_complete;
    first->callback_ctx = head;
    write_note_state head_state = write_note_get(first);
    head_state.reserved = space;
    write_note_set(first, head_state);
    return chain_submit(inst, head);
}

int bdev_disk_flush(bdev_disk* disk, kqvo_bio* head) {
    bdev_instance* inst = bdev_disk_instance(disk);
    nand_request* req = request_of(head);
    barrier_build(req, inst);
    write_note_set(req, write_note_state{write_flush, 0, 0, 0});
    if (head->flags & KQVO_BIO_WRITE_FLUSH) req->flags |= flush_flags;
    req->flags |= NAND_REQ_SYNC;
    req->callback = bdev_flush_complete;
    req->callback_ctx = head;
    if (nand_request_chain_check(req) != 0) nand_request_dump_chain(req);
    nand_request_submit(req);
    return 0;
}

}  // namespace qvo::driver
