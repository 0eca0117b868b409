// The groomer executor: the slot ring, read planning, raw packet reads and
// the parse of their labels.
#include "driver/ftl/groom_exec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/bdev/nand_dispatch.h"
#include "driver/bdev/nand_request.h"
#include "driver/bdev/nand_request_pool.h"
#include "driver/ctrl/nand_cmd.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/groom_thread.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/log_setup.h"
#include "driver/ftl/vbmap.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

// Reads one pass keeps in flight at most: enough to keep the banks busy.
constexpr std::int32_t max_reads_in_flight = 16;
// Invalid bytes a read may take along to join two runs of valid packets.
constexpr std::uint32_t read_gap_bytes = 64 * 1024;

std::uint32_t packet_size(const groom_exec* exec) {
    return exec->log->geometry.packet_size;
}

std::uint8_t* slot_data(groom_exec* exec, std::int32_t slot) {
    return exec->buffer + static_cast<std::size_t>(slot) * packet_size(exec);
}

bool log_failed(groom_exec* exec) {
    return log_state_get(exec->log) == QVO_LOG_UNRECOVERABLE_ERROR;
}

bool channel_failed(groom_exec* exec) {
    return exec->log->nd && exec->log->nd->channel_state.load() == 4;
}

// REQUIRES: exec->lock held. Waits until `*count` is below `n`.
void wait_below(groom_exec* exec, const std::int32_t* count, std::int32_t n) {
    while (*count >= n) kqvo_cv_timedwait(&exec->wake, &exec->lock, 1000000, false);
}

// Read error handler. REQUIRES: exec->lock held.
void read_error(groom_exec* exec, const groom_io& r, int error) {
    exec->command_error = error;
    const char* name = log_name(exec->log);
    if (error == -EINVAL) {
        exec->read_done = 1;
        exec->lock.release();
        groom_exec_abort(exec, error);
        exec->lock.acquire();
        return;
    }
    if (error == -EIO && channel_failed(exec)) {
        exec->aborting = 1;
        exec->gc->enabled = 0;
        return;
    }
    if ((error == -KQVO_EUNCORRECTABLEECC || error == -KQVO_EERASED_PAGE) && exec->retries < 2)
        return;
    const kqvo_errno_name& e = kqvo_errno_names[kqvo_errno_translation_index(error)];
    const std::uint32_t p = exec->slots[r.first_slot].packet;
    kqvo_print("%s: GC exec unable to read data (%s) @ %u+%llu len: %u\n", 3, name, e.name,
               exec->eb,
               static_cast<unsigned long long>(exec->log->geometry.header_size +
                                               std::uint64_t{p} * packet_size(exec)),
               static_cast<unsigned>(r.count * packet_size(exec)));
}

void read_done(nand_request* req, std::uint64_t, std::uint32_t, void* context) {
    auto* r = static_cast<groom_io*>(context);
    groom_exec* exec = r->exec;
    const int status = req->chain_error ? req->chain_error : req->status;
    exec->lock.acquire();
    if (exec->flags & groom_flag_orphan) return groom_io_finish(r, &exec->reads_in_flight);
    if (status != 0) read_error(exec, *r, status);
    // The packets of a failed read stay valid in the bitmap: the block ends
    // with valid packets left and is tried again.
    if (status != 0 || log_failed(exec) || exec->aborting)
        for (std::int32_t i = r->first_slot; i < r->end_slot; ++i) exec->slots[i].dropped = 1;
    else
        exec->gc->bytes_read += std::uint64_t(r->count) * packet_size(exec);
    groom_io_finish(r, &exec->reads_in_flight);
}

// Issues the read of slots [first, first + count). REQUIRES: no lock held.
int issue_read(groom_exec* exec, std::int32_t first, std::int32_t count) {
    qvo_log* log = exec->log;
    nand_request* req;
    groom_io* r = groom_io_start(exec, first, first + count, count, "read", &req);
    if (!r) return -ENOMEM;
    req->op = NAND_OP_READ;
    req->data_kind = NAND_DATA_RAW;
    nand_op_read& rd = req->params.read;
    rd.erase_block = exec->eb;
    rd.offset =
        log->geometry.header_size + std::uint64_t{exec->slots[first].packet} * packet_size(exec);
    rd.length = rd.media_bytes = static_cast<std::uint32_t>(count) * packet_size(exec);
    rd.result = nullptr;
    if (exec->retries < 2) req->flags |= NAND_REQ_PROBE;
    if (groom_io_submit(r, req, read_done, &exec->reads_in_flight) != 0) {
        kqvo_print("%s: GC unable to prepare read request.\n", 3, log_name(log));
        return -EIO;
    }
    return 0;
}

// Packets from next_packet (valid) that one read takes: up to `limit`, over
// gaps of invalid packets short enough that reading them costs less than
// another request, ending on a valid packet.
std::uint32_t read_span(groom_exec* exec, std::uint32_t limit) {
    vbmap* vbm = exec->gc->vbm;
    const std::uint32_t max_gap = std::max<std::uint32_t>(1, read_gap_bytes / packet_size(exec));
    const std::uint32_t left = exec->packets - exec->next_packet;
    std::uint32_t span = 0, end = 0;
    while (span < limit && span < left) {
        if (vbmap_test(vbm, exec->eb, exec->next_packet + span)) {
            end = ++span;
            continue;
        }
        std::uint32_t gap = 1;
        while (gap <= max_gap && span + gap < left &&
               !vbmap_test(vbm, exec->eb, exec->next_packet + span + gap))
            ++gap;
        if (gap > max_gap || span + gap >= left || span + gap >= limit) break;
        span += gap;
    }
    return end;
}

// Plans and issues the reads of one ring. REQUIRES: exec->lock held (dropped
// around each issue).
void plan_and_read(groom_exec* exec) {
    const std::uint32_t limit = exec->retries > 0 ? 1 : exec->max_read_pkts;
    const std::uint32_t ranges = exec->retries > 0 ? 1u << 30 : exec->max_vbm_ranges;
    vbmap* vbm = exec->gc->vbm;
    std::uint32_t planned = 0;
    while (exec->next_packet < exec->packets && exec->first_free_slot < exec->slot_count &&
           planned < ranges && !exec->aborting && !log_failed(exec)) {
        while (exec->next_packet < exec->packets && !vbmap_test(vbm, exec->eb, exec->next_packet))
            ++exec->next_packet;
        if (exec->next_packet >= exec->packets) break;
        const auto room = static_cast<std::uint32_t>(exec->slot_count - exec->first_free_slot);
        const std::uint32_t c = read_span(exec, std::min(limit, room));
        const std::int32_t first = exec->first_free_slot;
        for (std::uint32_t i = 0; i < c; ++i) {
            groom_slot& s = exec->slots[first + static_cast<std::int32_t>(i)];
            s = groom_slot{};
            s.packet = exec->next_packet + i;
            s.run_left = c - i;
            // Invalid packets between valid ones are read along, not copied.
            s.dropped = !vbmap_test(vbm, exec->eb, s.packet);
        }
        exec->first_free_slot += static_cast<std::int32_t>(c);
        exec->slots_started += c;
        exec->next_packet += c;
        ++planned;
        wait_below(exec, &exec->reads_in_flight, max_reads_in_flight);
        exec->lock.release();
        const int rc = issue_read(exec, first, static_cast<std::int32_t>(c));
        exec->lock.acquire();
        if (rc != 0) {
            for (std::uint32_t i = 0; i < c; ++i)
                exec->slots[first + static_cast<std::int32_t>(i)].dropped = 1;
            exec->read_launch_error = -EIO;
            exec->read_done = 1;
            exec->lock.release();
            groom_exec_abort(exec, -EIO);
            exec->lock.acquire();
            return;
        }
    }
    if (exec->next_packet >= exec->packets) exec->read_done = 1;
}

// Re-stamps a trim note's ranges that carry the note's own position (stamp
// 0): the copy lands elsewhere, so the position must travel with it.
void trim_note_restamp(groom_exec* exec, std::uint8_t* note, std::uint32_t packet) {
    const std::uint64_t own = exec->log->ebs[exec->eb].sequence << 24 | (packet & 0xFFFFFF);
    const std::uint16_t n = log_trim_note_count(note);
    for (std::uint32_t i = 0; i < n && 16 + 24 * (i + 1) <= exec->log->geometry.payload_size; ++i) {
        std::uint8_t* stamp = note + 16 + 24 * i + 16;
        std::uint64_t v;
        std::memcpy(&v, stamp, 8);
        if (v == 0) std::memcpy(stamp, &own, 8);
    }
}

// Parses the labels of the read slots. REQUIRES: exec->lock held.
void parse_slots(groom_exec* exec) {
    vbmap* vbm = exec->gc->vbm;
    for (std::int32_t i = 0; i < exec->first_free_slot; ++i) {
        groom_slot& s = exec->slots[i];
        if (s.dropped) continue;
        // A packet that lost its validity since it was read is not copied.
        if (!vbmap_test(vbm, exec->eb, s.packet)) {
            s.dropped = 1;
            continue;
        }
        std::uint8_t* data = slot_data(exec, i);
        std::uint8_t opcode;
        std::uint64_t lba;
        log_label_read(data, &opcode, &lba);
        const std::uint8_t cls = opcode & 0xF0;
        s.lba = lba;
        if (cls == LOG_OP_DATA || cls == LOG_OP_SYSTEM) {
            s.opcode = cls;
            data[0] = cls;  // flag bits are not copied
        } else {
            s.opcode = opcode;
            std::uint32_t w[2];
            std::memcpy(w, data, 8);
            kqvo_print("%s: GC unhandled opcode 0x%2.2x on %u, %u: 0x%x:0x%x\n", 3,
                       log_name(exec->log), opcode, exec->eb, s.packet, w[0], w[1]);
            s.dropped = 1;
            exec->read_launch_error = -EINVAL;
            exec->read_done = 1;
            exec->command_error = -EINVAL;
            exec->lock.release();
            groom_exec_abort(exec, -EINVAL);
            log_fail(exec->log, log_fail_invalid_block);
            exec->lock.acquire();
            continue;
        }
        if (cls == LOG_OP_SYSTEM) {
            switch (sys_lba_classify(lba)) {
                case sys_lba_trim_note:
                    trim_note_restamp(exec, data + LOG_LABEL_BYTES, s.packet);
                    break;
                case sys_lba_vbm:
                    // Saved bitmaps are written afresh, never copied.
                    s.dropped = 1;
                    break;
                default: break;
            }
        }
    }
}

}  // namespace

groom_io* groom_io_start(groom_exec* exec, std::int32_t first, std::int32_t end, std::int32_t count,
                         const char* what, nand_request** out) {
    auto* io = new (std::nothrow) groom_io{exec, first, end, count};
    veltra_ioctx* ctx = io ? nand_request_alloc(exec->log->nd, NAND_ALLOC_MAY_SLEEP) : nullptr;
    if (!ctx) {
        delete io;
        kqvo_print("%s: GC exec %s allocation failed.\n", 3, log_name(exec->log), what);
        return nullptr;
    }
    *out = ctx->req;
    ctx->req->geometry = exec->log->geometry;
    ctx->req->flags |= NAND_REQ_GROOMER;
    return io;
}

int groom_io_submit(groom_io* io, nand_request* req, nand_request_callback done,
                    std::int32_t* in_flight) {
    groom_exec* exec = io->exec;
    const bool whole = io->count == io->end_slot - io->first_slot;
    for (std::int32_t i = io->first_slot; i < io->end_slot;) {
        std::int32_t n = 0;
        while (i + n < io->end_slot && (whole || !exec->slots[i + n].dropped)) ++n;
        const std::uint32_t bytes = static_cast<std::uint32_t>(n) * packet_size(exec);
        if (n && kqvo_sgl_map_buffer(&req->sgl, slot_data(exec, i), bytes) != 0) {
            kqvo_print("%s: sgl map failed: %s: %d %d %p %d\n", 3, log_name(exec->log), "EFAULT", 0,
                       0, static_cast<void*>(slot_data(exec, i)), static_cast<int>(bytes));
            nand_request_free(req);
            delete io;
            return -EFAULT;
        }
        i += n;
        while (i < io->end_slot && !whole && exec->slots[i].dropped) ++i;
    }
    req->callback = done;
    req->callback_ctx = io;
    exec->lock.acquire();
    ++*in_flight;
    exec->lock.release();
    if (nand_request_chain_check(req) != 0) nand_request_dump_chain(req);
    nand_request_submit(req);
    return 0;
}

void groom_io_finish(groom_io* io, std::int32_t* in_flight) {
    groom_exec* exec = io->exec;
    --*in_flight;
    kqvo_cv_broadcast(&exec->wake);
    exec->lock.release();
    delete io;
}

std::uint32_t groom_buffer_max_kib(nand_dev* nd) {
    nand_bdev* b = nd ? nand_bdev_of(nd) : nullptr;
    const std::uint64_t bytes = b ? std::uint64_t{b->geo.block_num_pages} * b->geo.page_size : 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(16384, bytes / 1024 * 90 / 100));
}

std::uint64_t groom_media_address(const qvo_log* log, std::uint16_t block, std::uint32_t packet) {
    return 16 + std::uint64_t{block} * (log->packets_per_eb + 1) + packet;
}

int groom_exec_init(groom_exec* exec, qvo_log* log) {
    exec->log = log;
    exec->gc = log->gc;
    const std::uint32_t p = log->geometry.packet_size;
    nand_bdev* b = nand_bdev_of(log->nd);
    if (!p || !b) return -EINVAL;
    exec->buffer_kib = groom_buffer_max_kib(log->nd);
    exec->max_slots = static_cast<std::int32_t>(groom_buffer_bytes / p);
    exec->slots = new (std::nothrow) groom_slot[exec->max_slots];
    exec->raw = static_cast<std::uint8_t*>(std::aligned_alloc(4096, groom_buffer_bytes + 4096));
    if (!exec->slots || !exec->raw) {
        delete[] exec->slots;
        std::free(exec->raw);
        exec->slots = nullptr;
        exec->raw = nullptr;
        return -ENOMEM;
    }
    exec->buffer = exec->raw;
    // One media request maps at most this many 4 KiB pages; a read or
    // write leaves one for a buffer that does not start on a page.
    exec->page_limit = nand_request_sgl_entries(b->geo.page_size) - 1;
    // A plain read may cross bank pages (the pipeline reads each in turn),
    // so a run is cut only where the request's pages or its transfer
    // records (one per bank page, two spare for a start and an end inside
    // a page) run out, not at each bank page as a masked page read would be.
    exec->max_read_pkts = std::min<std::uint32_t>(
        (exec->page_limit - 1) * 4096 / p,
        static_cast<std::uint32_t>(std::uint64_t{nand_xfer_max - 2} * b->geo.page_size / p));
    exec->write_page_limit = exec->page_limit;
    exec->max_vbm_ranges = 100;
    groom_exec_reset(exec, 0xFFFF);
    kqvo_state_init(&exec->thread_state, QVO_GRM_INIT);
    return 0;
}

void groom_exec_destroy(groom_exec* exec) {
    kqvo_print("%s: Groomer for %s log is tearing down\n", 1, log_name(exec->log), exec->log->name);
    delete[] exec->slots;
    std::free(exec->raw);
    exec->slots = nullptr;
    exec->raw = exec->buffer = nullptr;
}

void groom_exec_reset(groom_exec* exec, std::uint16_t eb) {
    exec->eb = eb;
    exec->packets = eb == 0xFFFF ? 0 : log_block_packets(exec->log, eb);
    exec->first_free_slot = 0;
    exec->slots_started = 0;
    exec->read_launch_error = 0;
    exec->next_packet = 0;
    exec->command_error = 0;
    exec->read_done = 0;
    exec->aborting = 0;
    exec->preempted = 0;
    exec->state = 0;
    exec->expected_lba = ~0ull;
    if (exec->gc) {
        if (const std::uint32_t kib = exec->gc->buffer_kib.load()) exec->buffer_kib = kib;
        exec->max_vbm_ranges = exec->gc->max_vbm_ranges;
    }
    const std::uint32_t p = exec->log->geometry.packet_size;
    exec->slot_count = static_cast<std::int32_t>(std::min<std::uint64_t>(
        std::uint64_t{exec->buffer_kib} * 1024 / p, static_cast<std::uint64_t>(exec->max_slots)));
}

void groom_exec_abort(groom_exec* exec, int error) {
    exec->lock.acquire();
    const bool already = exec->aborting != 0;
    exec->aborting = 1;
    const bool quiet = exec->preempted != 0 || error == 0;
    exec->lock.release();
    if (!already && !quiet)
        kqvo_print("%s: GC exec aborting (%d).\n", 3, log_name(exec->log), error);
}

void groom_phase(groom_exec* exec, int phase) {
    if (exec->gc->phase_hook) exec->gc->phase_hook(exec->gc->phase_context, phase);
}

void groom_exec_pass(groom_exec* exec) {
    if (exec->state == 4) return;
    groom_phase(exec, groom_phase_planning);
    exec->lock.acquire();
    exec->state = 0;
    plan_and_read(exec);
    exec->state = 1;
    wait_below(exec, &exec->reads_in_flight, 1);
    exec->lock.release();
    groom_phase(exec, groom_phase_read);
    exec->lock.acquire();
    exec->state = 2;
    if (!exec->aborting && !log_failed(exec)) parse_slots(exec);
    exec->lock.release();
    groom_phase(exec, groom_phase_parsed);
    if (!exec->aborting && !log_failed(exec)) groom_write_parsed(exec);
    groom_phase(exec, groom_phase_written);
    exec->lock.acquire();
    exec->state = 3;
    wait_below(exec, &exec->writes_in_flight, 1);
    exec->first_free_slot = 0;
    exec->state = exec->read_done || exec->aborting || log_failed(exec) ? 4 : 0;
    exec->lock.release();
}

void groom_invalidate_slots(groom_exec* exec, std::uint32_t first, std::uint32_t count) {
    for (std::int32_t i = 0; i < exec->first_free_slot; ++i) {
        groom_slot& s = exec->slots[i];
        if (s.packet >= first && s.packet < first + count) s.dropped = 1;
    }
}

int groom_exec_internals(groom_exec* exec, char* out, std::size_t room) {
    kqvo_spin_guard lock(exec->lock);
    return std::snprintf(
        out, room,
        "EB: %d\nSlots: %d\nfirst free: %d\nincomplete: %d\nnext read: %d\nfirst valid: "
        "%d\nnext logical: %d\nnext write: %d\nlast free: %d\nslots read: %d\nslots_finished: "
        "%d\nexpecting logical packet: %llu\nstate = %d - read_done = %d - read pending %s - "
        "write pending %s - error%d\n",
        exec->eb == 0xFFFF ? -1 : exec->eb, exec->slot_count, exec->first_free_slot, -1,
        exec->first_free_slot, exec->first_free_slot, exec->first_free_slot, 0, 0,
        static_cast<int>(exec->slots_started), 0,
        static_cast<unsigned long long>(exec->expected_lba), exec->state,
        static_cast<int>(exec->read_done), exec->reads_in_flight ? "yes" : "no",
        exec->writes_in_flight ? "yes" : "no", exec->command_error);
}

void groom_exec_dump(groom_exec* exec) {
    const char* name = log_name(exec->log);
    kqvo_spin_guard lock(exec->lock);
    kqvo_print("%s: eb: %d command_error: %d\n", 0, name, exec->eb, exec->command_error);
    kqvo_print("%s: state: %d\n", 0, name, exec->state);
    kqvo_print("%s: slots: %d first_free_slot: %d\n", 0, name, exec->slot_count,
               exec->first_free_slot);
    kqvo_print("%s: slots started: %d slots finished: %d\n", 0, name,
               static_cast<int>(exec->slots_started), 0);
    kqvo_print("%s: read_done: %d read_launch_error: %d aborting: %d\n", 0, name,
               static_cast<int>(exec->read_done), exec->read_launch_error,
               exec->aborting || log_state_get(exec->log) == QVO_LOG_UNRECOVERABLE_ERROR);
    kqvo_print("%s: writes_issued: %ld writes_completed: %ld\n", 0, name,
               static_cast<long>(exec->writes_issued), static_cast<long>(exec->writes_completed));
}

}  // namespace qvo::driver
