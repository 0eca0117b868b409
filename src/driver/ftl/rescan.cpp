// The attach's rebuild after an unclean stop, an interrupted or unusable
// checkpoint, or a forced rescan: where the replay must stop, the banners,
// an empty map and bitmap, the interrupted erase, and the rescan pass.
#include <cerrno>

#include "driver/ftl/checkpoint.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/log_scan.h"
#include "driver/ftl/lrbtree.h"
#include "driver/ftl/mblk_table.h"
#include "driver/ftl/qvo_log.h"
#include "driver/ftl/rescan.h"
#include "driver/ftl/scan_recovery.h"
#include "driver/ftl/vbmap.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

constexpr std::int32_t attach_state_detaching = 3;

bool attach_move(const checkpoint_device& d, std::int32_t from, std::int32_t to) {
    return !d.attach_move || d.attach_move(d.attach_context, from, to);
}

bool still_attaching(void* context) {
    const auto* d = static_cast<const checkpoint_device*>(context);
    // Moving 3 to 3 only tells whether a detach asked the attach to stop.
    return !d->attach_move ||
           !d->attach_move(d->attach_context, attach_state_detaching, attach_state_detaching);
}

void banner(const char* name, const char* frame, const char* message, const char* minutes) {
    kqvo_print("%s: %s\n", 3, name, frame);
    kqvo_print("%s: %s\n", 3, name, message);
    kqvo_print("%s: %s\n", 3, name, minutes);
    kqvo_print("%s: %s\n", 3, name, frame);
}

// A checkpoint that failed to load may have left blocks and roots in the
// map: they go, and the map starts empty.
int empty_map(const checkpoint_device& d) {
    lrbtree* map = d.map;
    if (!map) return 0;
    if (map->shard_template.header) {
        if (d.blocks) mblk_release_all(d.blocks);
        for (mblk*& root : map->roots) root = nullptr;
        map->shard_template.header = nullptr;
        map->shard_template.header_data = nullptr;
        map->first_error = 0;
    }
    return lrbtree_format(map);
}

// The checkpoint's own records are passed over: the replay stops at the
// newest checkpoint note when the tail is a checkpoint that cannot be used.
bool needs_note_search(const checkpoint_tail& tail, int searched) {
    return searched != 0 || tail.last_opcode == LOG_OP_METADATA_HEADER ||
           tail.last_opcode == LOG_OP_METADATA_TRAILER || tail.last_opcode == LOG_OP_METADATA_BLOCK;
}

}  // namespace

int checkpoint_note_search(log_reader* r, std::uint16_t from, log_position* out) {
    qvo_log* log = r->log;
    for (std::uint16_t b = from; b != 0xFFFF; b = log->ebs[b].prev) {
        const log_position start{0, b};
        int rc = log_reader_seek(r, &start, LOG_READ_FORWARD, 0);
        bool data_seen = false, found = false;
        log_position note{};
        while (rc == 0) {
            std::uint8_t opcode = 0;
            rc = log_reader_next_opcode(r, &opcode);
            if (rc != 0) break;
            const log_position at = log_reader_where(r);
            if (opcode == LOG_OP_CHECKPOINT_NOTE) {
                note = at;
                found = true;
            } else if ((opcode & 0xF0) == 0x90) {
                data_seen = true;
            }
            if (log_record_stride(opcode, log) < 0) {
                kqvo_print("%s: unknown entry 0x%x seen in log @%u+%llu\n", 3, log_name(log),
                           static_cast<unsigned>(opcode), static_cast<unsigned>(at.block),
                           static_cast<unsigned long long>(at.offset));
                return -EINVAL;
            }
            rc = log_reader_skip_record(r, opcode);
        }
        if (rc != 0 && rc != -ENOENT) return rc;
        if (found) {
            *out = note;
            return 0;
        }
        if (data_seen || b == log->head) break;
    }
    return -ENOENT;
}

int log_rescan(const checkpoint_device& d, std::uint32_t flags, const checkpoint_tail& tail,
               int searched) {
    qvo_log* log = d.log;
    const char* name = log_name(log);
    const bool fresh = searched == 0 && tail.last_opcode == LOG_OP_FORMAT_NOTE;
    if (!fresh && (flags & ATTACH_FORBID_RESCAN)) return -EAGAIN;
    if (!attach_move(d, ATTACH_STATE_ATTACHING, ATTACH_STATE_RESCANNING) &&
        !attach_move(d, ATTACH_STATE_LOADING, ATTACH_STATE_RESCANNING))
        return -EINVAL;
    log_reader* r = nullptr;
    if (int rc = log_reader_open(&r, log); rc != 0) return rc;
    log_position end{};
    int rc = 0;
    if (needs_note_search(tail, searched)) {
        kqvo_print("%s: scanning log for metadata checkpoint starting at %u.\n", 1, name,
                   static_cast<unsigned>(log->tail));
        if (checkpoint_note_search(r, log->tail, &end) != 0) {
            kqvo_print("%s: Cannot locate metadata checkpoint.\n", 3, name);
            log_reader_close(r);
            return -EIO;
        }
    }
    if (!fresh) {
        const char* frame = "***************************************************";
        banner(name, frame,
               flags & ATTACH_FORCE_RESCAN ? "*** user requested a forced re-scan of log.     ***"
                                           : "*** unclean shutdown detected, re-scanning log. ***",
               "*** this may take several minutes.              ***");
        kqvo_print("%s: Log tail class %d (last opcode 0x%x at %u+%llu).\n", 1, name, tail.found,
                   static_cast<unsigned>(tail.last_opcode), static_cast<unsigned>(tail.block),
                   static_cast<unsigned long long>(tail.offset));
    }
    if ((rc = empty_map(d)) != 0) {
        kqvo_print("%s: Creation of empty md failed.\n", 0, name);
        log_reader_close(r);
        return rc;
    }
    if (log->counts)
        for (std::uint32_t b = 0; b < log->blocks; ++b) log->counts[b].note_address = ~0ull;
    if (d.vbm && (rc = vbmap_init(d.vbm)) != 0) {
        log_reader_close(r);
        return rc;
    }
    log_state_change(log, ~0u & ~log_state_bit(QVO_LOG_UNRECOVERABLE_ERROR), QVO_LOG_SCANNING);

    rescan_state st;
    st.log = log;
    st.map = d.map;
    st.vbm = d.vbm;
    rc = erase_recovery(log, r, end.block, &st.corrupt_blocks);
    if (rc != 0) kqvo_print("%s: Unable to rebuild metadata - ps (%d).\n", 3, name, rc);
    if (rc == 0) {
        rebuild_tables_setup(&st, fresh, RMAP_MEMORY_LIMIT_MIB);
        log_scan s;
        s.log = log;
        s.handlers = &scan_ops_rebuild();
        s.reader = r;
        s.context = &st;
        s.still_attaching = still_attaching;
        s.attach_context = const_cast<checkpoint_device*>(&d);
        const log_position start{0, log->head};
        rc = log->head == 0xFFFF ? 0 : log_scan_pass(&s, start, end);
        rc = rc == 0 ? rebuild_tables_apply(&st) : (rebuild_tables_free(&st), rc);
    }
    // Pages read ahead past the stream's end may be unreadable (a page torn
    // by the power cut): only the pass's result counts.
    log_reader_close(r);
    if (rc == 0) {
        kqvo_print("%s: Rebuilt %llu packets and %llu trims.\n", 0, name,
                   static_cast<unsigned long long>(st.packets),
                   static_cast<unsigned long long>(st.trims));
        kqvo_print("%s: Successfully reattached after %s (%u).\n", 1, name,
                   fresh ? "fresh format" : "unclean shutdown", static_cast<unsigned>(log->tail));
    }
    return rc;
}

}  // namespace qvo::driver
