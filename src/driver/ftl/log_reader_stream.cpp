// The log reader's stream operations: the next record's opcode, peek, copy,
// skip and the diagnostics.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/ftl/eb_header.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/log_reader.h"
#include "driver/ftl/log_reader_ring.h"
#include "driver/ftl/qvo_log.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t plain_opener = 96;  // byte of the opener in the header page

bool is_filler(std::uint8_t opcode) {
    return opcode == LOG_OP_POWERCUT || opcode == LOG_OP_PAD || opcode == LOG_OP_FILL ||
           opcode == 0;
}

reader_buffer* current(log_reader* r) {
    return &r->buffers[r->cur_buffer];
}

// Waits for the current page and moves on while its bytes are used up
// (forward). 0 with a byte at the position, -2 at the end, or an error.
int settle(log_reader* r) {
    for (;;) {
        reader_buffer* b = current(r);
        reader_wait(b);
        if (b->block == LOG_READ_NO_BLOCK) return -ENOENT;
        if (b->status < 0) {
            ++r->error_count;
            return b->status;
        }
        if (r->cur_offset < static_cast<std::uint32_t>(b->size)) return 0;
        if (int rc = reader_advance(r); rc != 0) return rc;
    }
}

// Reading forward met unwritten space: the stream goes on at the start of
// the next block while hops are left.
int next_block(log_reader* r) {
    const log_position at = log_reader_where(r);
    if (r->stop_count == 0 || at.block == LOG_READ_NO_BLOCK) return -ENOENT;
    const std::uint16_t b =
        r->direction == LOG_READ_FORWARD ? r->log->ebs[at.block].next : r->log->ebs[at.block].prev;
    if (b == LOG_READ_NO_BLOCK) return -ENOENT;
    if (r->stop_count > 0) --r->stop_count;
    const log_position start{0, b};
    const int keep_errors = r->error_count;
    const int last = r->last_opcode;
    const int rc = log_reader_seek(r, &start, r->direction, r->stop_count);
    r->error_count += keep_errors;
    r->last_opcode = last;
    return rc;
}

// Byte 0 of a block: its header page must hold a sound header record of
// this block (either copy), or, on a log whose owner adds no header record,
// the opener's plain label at byte 96. The stream starts after the header
// area.
int enter_block(log_reader* r, const log_position& at) {
    const reader_buffer* b = current(r);
    const std::uint32_t second = eb_header_first_area(r->log->nd);
    bool opened = false;
    if (b->size >= static_cast<std::int32_t>(plain_opener + LOG_LABEL_BYTES)) {
        std::uint8_t opcode = 0;
        std::uint64_t lba = 0;
        log_label_read(b->bytes() + plain_opener, &opcode, &lba);
        opened = opcode == LOG_OP_EB_OPENER && lba == SYS_LBA_EB_OPENER + at.block;
    }
    for (std::uint32_t copy : {0u, second}) {
        std::uint8_t record[eb_header_bytes];
        if (copy + eb_header_bytes > static_cast<std::uint32_t>(b->size)) continue;
        if (eb_header_check(record, b->bytes() + copy) == 0 &&
            le_get<std::uint16_t>(record, 6) == at.block)
            opened = true;
    }
    if (!opened) {
        kqvo_print("%s: Discovered invalid open for erase block %4u\n", 3, log_name(r->log),
                   static_cast<unsigned>(at.block));
        return -EINVAL;
    }
    return log_reader_skip(r, r->log->geometry.header_size);
}

}  // namespace

long log_record_stride(std::uint8_t opcode, const qvo_log* log) {
    const log_geometry& g = log->geometry;
    const long length = log_record_length(opcode, g);
    if (length < 0) return length;
    if (opcode == LOG_OP_EB_FOOTER || is_filler(opcode) || opcode == LOG_OP_ERASED) return length;
    if (g.packet_size == 0) return length;
    return (length + g.packet_size - 1) / g.packet_size * g.packet_size;
}

int log_reader_peek(log_reader* r, std::uint8_t* opcode_class) {
    if (int rc = settle(r); rc != 0) return rc;
    *opcode_class = log_opcode_class(current(r)->bytes()[r->cur_offset]);
    return 0;
}

int log_reader_next_opcode(log_reader* r, std::uint8_t* opcode) {
    int previous = r->last_opcode;
    for (;;) {
        if (r->error_count) return -EIO;
        if (int rc = settle(r); rc != 0) return rc;
        const log_position at = log_reader_where(r);
        if (at.offset == 0) {
            if (int rc = enter_block(r, at); rc != 0) return rc;
            continue;
        }
        if (at.offset < r->log->geometry.header_size) {
            if (int rc = log_reader_skip(r, r->log->geometry.header_size - at.offset); rc != 0)
                return rc;
            continue;
        }
        const std::uint8_t op = current(r)->bytes()[r->cur_offset];
        if (op == LOG_OP_ERASED) {
            // The rest of the block is unwritten.
            r->last_opcode = previous;
            if (int rc = next_block(r); rc != 0) return rc;
            continue;
        }
        if (is_filler(op)) {
            previous = op;
            if (int rc = log_reader_skip(r, 8); rc != 0) return rc;
            continue;
        }
        r->last_opcode = op;
        *opcode = op;
        return 0;
    }
}

int log_reader_copy(log_reader* r, void* out, std::uint32_t n) {
    auto* dst = static_cast<std::uint8_t*>(out);
    int rc = settle(r);
    int index = r->cur_buffer;
    std::uint32_t at = r->cur_offset;
    for (int step = 0; rc == 0 && n > 0 && step < LOG_READ_BUFFERS; ++step) {
        reader_buffer* b = &r->buffers[index];
        reader_wait(b);
        if (b->block == LOG_READ_NO_BLOCK)
            rc = -ENOENT;
        else if (b->status < 0)
            rc = b->status;
        if (rc != 0) break;
        const std::uint32_t take = std::min<std::uint32_t>(n, b->size - at);
        std::memcpy(dst, b->bytes() + at, take);
        dst += take;
        n -= take;
        at = 0;
        index = (index + 1) % LOG_READ_BUFFERS;
    }
    if (rc == 0 && n > 0) rc = -EINVAL;
    if (rc != 0 && rc != -ENOENT) {
        kqvo_print("%s: log file copy out failed at %s\n", 3, log_name(r->log),
                   log_reader_position(r));
        kqvo_print("%s: Unable to read drive metadata (%d)\n", 3, log_name(r->log), rc);
    }
    return rc;
}

int log_reader_skip(log_reader* r, std::uint64_t n) {
    if (r->direction == LOG_READ_FORWARD) {
        if (int rc = settle(r); rc != 0) return rc;
        std::uint64_t offset = r->cur_offset + n;
        for (;;) {
            reader_buffer* b = current(r);
            if (offset < static_cast<std::uint64_t>(b->size)) break;
            offset -= static_cast<std::uint64_t>(b->size);
            const int rc = reader_advance(r);
            if (rc == -ENOENT) return offset == 0 ? 0 : -ENOENT;
            if (rc != 0) {
                ++r->error_count;
                return rc;
            }
        }
        r->cur_offset = static_cast<std::uint32_t>(offset);
        return 0;
    }
    // Backward: never into a block's header area.
    for (;;) {
        reader_buffer* b = current(r);
        reader_wait(b);
        if (b->block == LOG_READ_NO_BLOCK) return -ENOENT;
        const std::uint32_t floor = b->offset == 0 ? r->log->geometry.header_size : 0;
        const std::uint32_t room = r->cur_offset > floor ? r->cur_offset - floor : 0;
        if (n <= room) {
            r->cur_offset -= static_cast<std::uint32_t>(n);
            return 0;
        }
        n -= room;
        if (int rc = reader_advance(r); rc != 0) return rc;
    }
}

int log_reader_step_back(log_reader* r, std::uint32_t n) {
    if (n > r->cur_offset) return -EINVAL;
    r->cur_offset -= n;
    return 0;
}

int log_reader_skip_record(log_reader* r, std::uint8_t opcode) {
    const long stride = log_record_stride(opcode, r->log);
    if (stride < 0) {
        const log_position at = log_reader_where(r);
        kqvo_print("%s: unknown entry 0x%x seen in log @%u+%llu\n", 3, log_name(r->log),
                   static_cast<unsigned>(opcode), static_cast<unsigned>(at.block),
                   static_cast<unsigned long long>(at.offset));
        return -EINVAL;
    }
    return log_reader_skip(r, static_cast<std::uint64_t>(stride));
}

std::uint64_t log_reader_label_lba(log_reader* r) {
    std::uint8_t label[LOG_LABEL_BYTES];
    std::uint8_t opcode = 0;
    std::uint64_t lba = 0;
    if (log_reader_copy(r, label, sizeof label) != 0) return 0;
    log_label_read(label, &opcode, &lba);
    return lba;
}

const char* log_reader_position(log_reader* r) {
    const reader_buffer& b = r->buffers[r->cur_buffer];
    std::snprintf(r->position_text, sizeof r->position_text, "%u:%u+%u (%llu)",
                  static_cast<unsigned>(b.block), static_cast<unsigned>(b.page), r->cur_offset,
                  static_cast<unsigned long long>(b.offset + r->cur_offset));
    return r->position_text;
}

void log_reader_dump(log_reader* r) {
    const char* name = log_name(r->log);
    kqvo_print("%s: log_file:  dir %d stop_count: %d\n", 3, name, r->direction, r->stop_count);
    kqvo_print("%s: log_file:  error_count: %d\n", 3, name, r->error_count);
    kqvo_print("%s: log_file:  last opcode: %d\n", 3, name, r->last_opcode);
    kqvo_print("%s: log_file:  cur_offset: %d cur_buffer: %d\n", 3, name,
               static_cast<int>(r->cur_offset), r->cur_buffer);
    for (int i = 0; i < LOG_READ_BUFFERS; ++i) {
        const reader_buffer& b = r->buffers[i];
        kqvo_print(
            "%s: log_file: buffer %d: base: %p paddr: %u:%u+%u naddr: %u+%llu size: %d "
            "ready: %d\n",
            3, name, i, static_cast<const void*>(b.bytes()), static_cast<unsigned>(b.block),
            static_cast<unsigned>(b.page), 0u, static_cast<unsigned>(b.block),
            static_cast<unsigned long long>(b.offset), b.size, b.ready ? 1 : 0);
    }
    const reader_buffer& b = r->buffers[r->cur_buffer];
    if (b.block == LOG_READ_NO_BLOCK || b.status < 0) return;
    const std::uint32_t from = r->cur_offset > 2048 ? (r->cur_offset - 2048) / 8 * 8 : 0;
    const std::uint32_t to = std::min<std::uint32_t>(b.size, r->cur_offset + 2048);
    for (std::uint32_t at = from; at + 8 <= to; at += 8) {
        const std::uint8_t* p = b.bytes() + at;
        const bool here = r->cur_offset >= at && r->cur_offset < at + 8;
        kqvo_print("%s: %6.6d %s %2.2x %2.2x %2.2x %2.2x : %2.2x %2.2x %2.2x %2.2x\n", 3, name,
                   static_cast<int>(at), here ? "***" : "   ", p[0], p[1], p[2], p[3], p[4], p[5],
                   p[6], p[7]);
    }
}

}  // namespace qvo::driver
