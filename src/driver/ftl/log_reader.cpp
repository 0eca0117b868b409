// The log reader's ring of page buffers: page addressing along the chain,
// the asynchronous page reads, seek, advance and close.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

#include "driver/bdev/flush_window.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_builders.h"
#include "driver/bdev/nand_issue_ops.h"
#include "driver/ftl/log_reader.h"
#include "driver/ftl/log_reader_ring.h"
#include "driver/ftl/qvo_log.h"
#include "driver/port/kqvo_errno.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

namespace {

constexpr std::uint64_t yield_interval_us = 2'000'000;

void page_done(nand_request* req, std::uint64_t user_data) {
    auto* b = reinterpret_cast<reader_buffer*>(user_data);
    int status = req->status;
    // An erased page is unwritten space, not a failure.
    if (status == -KQVO_EERASED_PAGE) {
        std::memset(b->data.data(), 0xFF, static_cast<std::size_t>(b->size));
        status = 0;
    }
    kqvo_spin_guard guard(b->lock);
    b->status = status;
    b->ready = true;
    kqvo_cv_broadcast(&b->waiters);
}

void set_no_page(reader_buffer* b, int status) {
    kqvo_spin_guard guard(b->lock);
    b->block = LOG_READ_NO_BLOCK;
    b->page = 0;
    b->offset = 0;
    b->size = 0;
    b->status = status;
    b->ready = true;
}

}  // namespace

std::uint64_t reader_area_end(const log_reader* r, std::uint16_t block) {
    return leb_packet_area_end(r->log->nd, block, r->log->geometry);
}

reader_page reader_page_at(const log_reader* r, std::uint16_t block, std::uint64_t offset) {
    bank_page bp;
    if (block == LOG_READ_NO_BLOCK || nand_issue_locate(r->log->nd, block, offset, &bp) != 0)
        return {};
    return {block, bp.page};
}

reader_page reader_page_after(const log_reader* r, reader_page at, int direction) {
    if (at.block == LOG_READ_NO_BLOCK) return {};
    qvo_log* log = r->log;
    if (direction == LOG_READ_FORWARD) {
        const std::uint64_t next = leb_page_offset(log->nd, at.block, at.page + 1u);
        if (next < reader_area_end(r, at.block) && next != 0)
            return {at.block, static_cast<std::uint16_t>(at.page + 1)};
        if (r->stop_count == 0) return {};
        const std::uint16_t b = log->ebs[at.block].next;
        return b == LOG_READ_NO_BLOCK ? reader_page{} : reader_page{b, 0};
    }
    if (at.page > 0) return {at.block, static_cast<std::uint16_t>(at.page - 1)};
    if (r->stop_count == 0) return {};
    const std::uint16_t b = log->ebs[at.block].prev;
    if (b == LOG_READ_NO_BLOCK) return {};
    const std::uint64_t end = reader_area_end(r, b);
    return end ? reader_page_at(r, b, end - 1) : reader_page{};
}

void reader_wait(reader_buffer* b) {
    kqvo_spin_guard guard(b->lock);
    while (!b->ready) kqvo_cv_timedwait(&b->waiters, &b->lock, KQVO_WAIT_FOREVER, false);
}

void reader_read_page(log_reader* r, reader_buffer* b, reader_page at) {
    reader_wait(b);
    if (at.block == LOG_READ_NO_BLOCK) {
        set_no_page(b, -ENOENT);
        return;
    }
    nand_dev* nd = r->log->nd;
    bank_page bp;
    const std::uint64_t start = leb_page_offset(nd, at.block, at.page);
    if (nand_issue_locate(nd, at.block, start, &bp) != 0) {
        set_no_page(b, -ENOENT);
        return;
    }
    const std::uint64_t end = std::min<std::uint64_t>(
        start + bp.data_bytes, std::max(reader_area_end(r, at.block), start));
    const auto size = static_cast<std::int32_t>((end - start) / 8 * 8);
    if (size <= 0) {
        set_no_page(b, -ENOENT);
        return;
    }
    if (b->data.size() * 8 < static_cast<std::size_t>(size)) b->data.resize((size + 7) / 8);
    {
        kqvo_spin_guard guard(b->lock);
        b->block = at.block;
        b->page = at.page;
        b->offset = start;
        b->size = size;
        b->status = 0;
        b->ready = false;
    }
    const int rc =
        nand_read_media_start(nd, at.block, start, b->data.data(), static_cast<std::uint32_t>(size),
                              page_done, reinterpret_cast<std::uint64_t>(b));
    // Nothing submitted: the buffer is ready with no request's status.
    if (rc == -ENOMEM || rc == -EFAULT || rc == -EINVAL) {
        kqvo_spin_guard guard(b->lock);
        b->status = -EIO;
        b->ready = true;
    }
}

void reader_wait_all(log_reader* r) {
    for (reader_buffer& b : r->buffers) reader_wait(&b);
}

int reader_fill(log_reader* r, reader_page first) {
    reader_wait_all(r);
    r->cur_buffer = 0;
    reader_page at = first;
    for (int i = 0; i < LOG_READ_BUFFERS; ++i) {
        reader_read_page(r, &r->buffers[i], at);
        at = reader_page_after(r, at, r->direction);
    }
    reader_buffer* b = &r->buffers[0];
    reader_wait(b);
    return b->status;
}

int reader_advance(log_reader* r) {
    reader_buffer* used = &r->buffers[r->cur_buffer];
    reader_wait(used);
    const std::uint16_t old_block = used->block;
    const reader_buffer& newest =
        r->buffers[(r->cur_buffer + LOG_READ_BUFFERS - 1) % LOG_READ_BUFFERS];
    const reader_page after = reader_page_after(r, {newest.block, newest.page}, r->direction);
    reader_read_page(r, used, after);
    r->cur_buffer = (r->cur_buffer + 1) % LOG_READ_BUFFERS;
    r->cur_offset = 0;
    reader_buffer* b = &r->buffers[r->cur_buffer];
    reader_wait(b);
    if (b->block == LOG_READ_NO_BLOCK) return -ENOENT;
    if (b->block != old_block) {
        // A hop the stop count no longer allows ends the stream here.
        if (r->stop_count == 0) {
            set_no_page(b, -ENOENT);
            return -ENOENT;
        }
        if (r->stop_count > 0) --r->stop_count;
        const std::uint64_t now = qvo::kernel::clock_us();
        if (now - r->last_yield > yield_interval_us) {
            std::this_thread::yield();
            r->last_yield = now;
        }
    }
    if (r->direction == LOG_READ_BACKWARD) r->cur_offset = static_cast<std::uint32_t>(b->size);
    return b->status;
}

int log_reader_open(log_reader** out, qvo_log* log) {
    auto* r = new (std::nothrow) log_reader;
    if (!r) return -ENOMEM;
    r->log = log;
    for (reader_buffer& b : r->buffers) set_no_page(&b, 0);
    *out = r;
    return 0;
}

int log_reader_close(log_reader* r) {
    if (!r) return 0;
    reader_wait_all(r);
    int rc = 0;
    for (const reader_buffer& b : r->buffers)
        if (rc == 0 && b.status < 0 && b.status != -ENOENT) rc = b.status;
    delete r;
    return rc;
}

int log_reader_seek(log_reader* r, const log_position* at, int direction, int stop_count) {
    reader_wait_all(r);
    r->direction = direction;
    r->stop_count = stop_count;
    r->error_count = 0;
    r->last_opcode = 0;
    log_position pos = at ? *at : log_position{0, r->log->head};
    if (pos.block == LOG_READ_NO_BLOCK || pos.block >= r->log->blocks) {
        for (reader_buffer& b : r->buffers) set_no_page(&b, -ENOENT);
        r->cur_buffer = 0;
        r->cur_offset = 0;
        return -ENOENT;
    }
    // Backwards from a page's end: that page, not the one after it.
    const bool from_end = direction == LOG_READ_BACKWARD && pos.offset > 0;
    const reader_page first = reader_page_at(r, pos.block, from_end ? pos.offset - 1 : pos.offset);
    if (first.block == LOG_READ_NO_BLOCK) {
        for (reader_buffer& b : r->buffers) set_no_page(&b, -ENOENT);
        return -ENOENT;
    }
    const int rc = reader_fill(r, first);
    r->cur_offset = static_cast<std::uint32_t>(pos.offset - r->buffers[0].offset);
    if (rc < 0 && rc != -ENOENT) ++r->error_count;
    return rc;
}

log_position log_reader_where(const log_reader* r) {
    const reader_buffer& b = r->buffers[r->cur_buffer];
    if (b.block == LOG_READ_NO_BLOCK) return {};
    return {b.offset + r->cur_offset, b.block};
}

}  // namespace qvo::driver
