// The packet-stream walk, the pass around it and the run reader.
#include "driver/ftl/log_scan.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/ftl/log_packet.h"
#include "driver/ftl/log_reader.h"
#include "driver/ftl/qvo_log.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

// Run limits of the system LBA ranges a run may continue in.
constexpr std::uint64_t units_end = SYS_LBA_UNITS + 0x4000;
constexpr std::uint64_t vbm_end = SYS_LBA_VBM + 0x1000000;
constexpr std::uint64_t block_file_end = SYS_LBA_BLOCK_FILE + 0x20000;
constexpr std::uint64_t unlimited_run = 1ull << 32;

int abort_scan(log_scan* s, bool space, std::uint8_t opcode, const log_position& at) {
    const auto block = static_cast<unsigned>(at.block);
    const auto offset = static_cast<unsigned long long>(at.offset);
    if (space)
        kqvo_print("%s: Space opcode %d @ %u:%llu found - abort scan.\n", 3, log_name(s->log),
                   static_cast<int>(opcode), block, offset);
    else
        kqvo_print("%s: Unknown opcode %d @ %u:%llu found - abort scan.\n", 3, log_name(s->log),
                   static_cast<int>(opcode), block, offset);
    log_reader_dump(s->reader);
    ++s->reader->error_count;
    return -EINVAL;
}

// Copies the record at the reader, calls `handler` with it and skips it.
template <typename Call>
int copy_call_skip(log_scan* s, std::uint8_t opcode, std::uint32_t bytes, Call call) {
    std::vector<std::uint8_t> record(bytes);
    if (int rc = log_reader_copy(s->reader, record.data(), bytes); rc != 0) return rc;
    if (int rc = call(record.data()); rc != 0) return rc;
    return log_reader_skip_record(s->reader, opcode);
}

int dispatch_system(log_scan* s, std::uint8_t opcode, const log_position& at) {
    const scan_handlers& h = *s->handlers;
    log_reader* r = s->reader;
    const std::uint64_t lba = log_reader_label_lba(r);
    const std::uint32_t packet = s->log->geometry.packet_size;
    switch (sys_lba_classify(lba)) {
        case sys_lba_eb_note:
            if (!h.eb_note) break;
            return copy_call_skip(s, opcode, packet,
                                  [&](const std::uint8_t* p) { return h.eb_note(s, p, at); });
        case sys_lba_units:
            if (h.data) return h.data(s, opcode, lba, at);
            break;
        case sys_lba_vbm:
            if (h.bitmap) return h.bitmap(s, opcode, lba, at);
            break;
        case sys_lba_atomic_discard:
            if (!h.atomic_discard) break;
            return copy_call_skip(s, opcode, LOG_ATOMIC_DISCARD_BYTES, [&](const std::uint8_t* p) {
                return h.atomic_discard(s, p, at);
            });
        case sys_lba_trim_note:
            if (!h.trim_note) break;
            return copy_call_skip(s, opcode, packet,
                                  [&](const std::uint8_t* p) { return h.trim_note(s, p, at); });
        case sys_lba_erase_note:
            if (!h.erase_note) break;
            return copy_call_skip(s, opcode, LOG_ERASE_NOTE_BYTES,
                                  [&](const std::uint8_t* p) { return h.erase_note(s, p); });
        default: break;
    }
    return log_reader_skip_record(r, opcode);
}

int dispatch(log_scan* s, std::uint8_t opcode, const log_position& at) {
    const scan_handlers& h = *s->handlers;
    log_reader* r = s->reader;
    switch (log_opcode_class(opcode)) {
        case LOG_OP_EB_OPENER:
            kqvo_print("%s: Found EB opener at wrong offset: %u+%llu\n", 3, log_name(s->log),
                       static_cast<unsigned>(at.block), static_cast<unsigned long long>(at.offset));
            ++r->error_count;
            return -EINVAL;
        case LOG_OP_CHECKPOINT_NOTE:
            if (!h.checkpoint_note) break;
            return copy_call_skip(s, opcode, LOG_CHECKPOINT_NOTE_BYTES,
                                  [&](const std::uint8_t* p) { return h.checkpoint_note(s, p); });
        case LOG_OP_METADATA_HEADER:
            if (!h.metadata_header) break;
            return copy_call_skip(s, opcode, LOG_METADATA_HEADER_BYTES, [&](const std::uint8_t* p) {
                return h.metadata_header(s, p, at);
            });
        case LOG_OP_METADATA_BLOCK:
            if (h.metadata_block) return h.metadata_block(s, opcode, log_reader_label_lba(r));
            break;
        case LOG_OP_DATA:
            if (h.data) return h.data(s, opcode, log_reader_label_lba(r), at);
            break;
        case LOG_OP_SYSTEM: return dispatch_system(s, opcode, at);
        case LOG_OP_EB_FOOTER:
        case LOG_OP_FORMAT_NOTE:
        case LOG_OP_RESERVED_8D:
        case LOG_OP_RESERVED_8F:
        case LOG_OP_BLOCK_4K:
        case LOG_OP_METADATA_TRAILER: break;
        case LOG_OP_POWERCUT:
        case LOG_OP_PAD:
        case LOG_OP_ERASED: return abort_scan(s, true, opcode, at);
        default: return abort_scan(s, false, opcode, at);
    }
    return log_reader_skip_record(r, opcode);
}

constexpr int packet_torn = 1;

bool all_erased(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] != LOG_OP_ERASED) return false;
    return true;
}

// Moves the reader past the packet it stands at: 0, or packet_torn when the
// packet was cut short by the power cut. The card programs what it held of
// an open page at the next start, the rest of the page left erased, so a
// packet whose data was still arriving ends in erased bytes with nothing
// written after it. Such a packet was never acknowledged: it is left out.
// A packet that ends exactly at a page's end is kept, as a flush leaves a
// packet there with an unwritten page after it.
int packet_past(log_reader* r, std::uint32_t packet) {
    if (int rc = log_reader_skip(r, packet - LOG_LABEL_BYTES); rc != 0) return rc;
    std::uint8_t edge[2 * LOG_LABEL_BYTES];
    const reader_buffer& b = r->buffers[r->cur_buffer];
    const bool page_end = b.size - r->cur_offset == LOG_LABEL_BYTES;
    int rc = log_reader_copy(r, edge, sizeof edge);
    if (rc == -ENOENT) {
        rc = log_reader_copy(r, edge, LOG_LABEL_BYTES);
        std::memset(edge + LOG_LABEL_BYTES, LOG_OP_ERASED, LOG_LABEL_BYTES);
    }
    if (rc != 0) return rc;
    if (!page_end && all_erased(edge, sizeof edge)) return packet_torn;
    return log_reader_skip(r, LOG_LABEL_BYTES);
}

}  // namespace

std::int64_t scan_packet_index(const qvo_log* log, const log_position& at) {
    const log_geometry& g = log->geometry;
    if (g.packet_size == 0 || at.offset < g.header_size) return -1;
    const std::uint64_t rel = at.offset - g.header_size;
    return rel % g.packet_size == 0 ? static_cast<std::int64_t>(rel / g.packet_size) : -1;
}

int log_scan_run(log_scan* s, const log_position& end) {
    for (;;) {
        if (log_state_get(s->log) != QVO_LOG_SCANNING ||
            (s->still_attaching && !s->still_attaching(s->attach_context)))
            return -EINTR;
        // A block left corrupt by an interrupted erase holds nothing to replay.
        const log_position here = log_reader_where(s->reader);
        if (here.block != LOG_READ_NO_BLOCK &&
            leb_func_get(&s->log->ebs[here.block]) == QVO_LEB_FUNC_CORRUPT) {
            const std::uint16_t next = s->log->ebs[here.block].next;
            if (next == LOG_READ_NO_BLOCK) return -ENOENT;
            const log_position start{0, next};
            if (int rc = log_reader_seek(s->reader, &start, LOG_READ_FORWARD, -1); rc != 0)
                return rc;
            continue;
        }
        std::uint8_t opcode = 0;
        if (int rc = log_reader_next_opcode(s->reader, &opcode); rc != 0) return rc;
        const log_position at = log_reader_where(s->reader);
        if (at == end) return 0;
        if (int rc = dispatch(s, opcode, at); rc != 0) return rc;
        s->last_block = at.block;
    }
}

int log_scan_pass(log_scan* s, const log_position& start, const log_position& end) {
    const char* name = log_name(s->log);
    if (start == end) return 0;
    int rc = log_reader_seek(s->reader, &start, LOG_READ_FORWARD, -1);
    if (rc < 0 && rc != -ENOENT) {
        kqvo_print("%s: Unable to start scan.\n", 3, name);
    } else if (rc == 0) {
        rc = log_scan_run(s, end);
    }
    if (s->reader->error_count && rc != -EINTR)
        rc = -EINVAL;
    else if (rc == -ENOENT)
        rc = 0;
    if (rc >= 0 && s->reader->last_opcode == LOG_OP_POWERCUT) {
        s->log->flags |= LOG_FLAG_POWERCUT;
        kqvo_print("%s: Powercut detected.\n", 1, name);
    }
    if (rc < 0) kqvo_print("%s: Scan log failed with error (%d).\n", 3, name, rc);
    return rc;
}

int scan_data_run(qvo_log* log, log_reader* r, std::uint32_t* count, std::uint8_t opcode,
                  std::uint64_t lba) {
    const char* name = log_name(log);
    const std::uint8_t kind = log_opcode_class(opcode);
    std::uint64_t limit = LOG_USER_LBA_LIMIT;
    if (kind == LOG_OP_SYSTEM) {
        switch (sys_lba_classify(lba)) {
            case sys_lba_vbm: limit = vbm_end; break;
            case sys_lba_block_file: limit = block_file_end; break;
            case sys_lba_units: limit = units_end; break;
            default:
                kqvo_print("%s: Unknown system LBA %llx\n", 3, name,
                           static_cast<unsigned long long>(lba));
                return -EINVAL;
        }
    } else if (kind == LOG_OP_METADATA_BLOCK || kind == LOG_OP_BLOCK_4K) {
        if (int rc = log_reader_skip_record(r, opcode); rc != 0) {
            kqvo_print("%s: Error reading packet stream (%d)\n", 3, name, rc);
            return rc;
        }
        ++*count;
        return 0;
    } else if (kind != LOG_OP_DATA) {
        kqvo_print("%s: Unknown packet type %2.2x\n", 3, name, static_cast<unsigned>(opcode));
        return -EINVAL;
    }
    if (lba >= limit) return -EINVAL;
    const std::uint64_t w = limit - lba < 2048 ? limit - lba : unlimited_run;
    const log_position first = log_reader_where(r);
    const std::uint32_t packet = log->geometry.packet_size;
    while (*count < w) {
        // The reader stands at a packet of the run; it moves past it.
        int rc = packet_past(r, packet);
        if (rc == packet_torn) return 0;
        if (rc != 0) {
            if (rc == -ENOENT) return 0;  // the stream ends inside the packet
            kqvo_print("%s: Error reading packet stream (%d).\n", 3, name, rc);
            return rc;
        }
        ++*count;
        if (*count + 1 > w) return 0;
        std::uint8_t label[LOG_LABEL_BYTES];
        std::uint8_t next_op = 0;
        std::uint64_t next_lba = 0;
        if (log_reader_where(r).block != first.block) return 0;
        rc = log_reader_copy(r, label, sizeof label);
        if (rc == -ENOENT) return 0;
        if (rc != 0) return rc;
        log_label_read(label, &next_op, &next_lba);
        if (log_opcode_class(next_op) != kind || next_lba != lba + *count) return 0;
    }
    return 0;
}

}  // namespace qvo::driver
