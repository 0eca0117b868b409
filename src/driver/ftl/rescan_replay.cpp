// The rescan's handlers: data runs, trim notes, erase-block notes, and the
// replay of runs and trims into the reverse table or the forward map.
#include <algorithm>
#include <cerrno>

#include "driver/ftl/log_packet.h"
#include "driver/ftl/log_scan.h"
#include "driver/ftl/lrbtree.h"
#include "driver/ftl/lrbtree_ops.h"
#include "driver/ftl/qvo_log.h"
#include "driver/ftl/rescan.h"
#include "driver/ftl/vbmap.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

rescan_state* state_of(log_scan* s) {
    return static_cast<rescan_state*>(s->context);
}

std::uint64_t compact(const qvo_log* log, std::uint16_t block, std::uint32_t packet) {
    return log_compact_addr(block, packet, log->packets_per_eb);
}

// The log address of a compact packet address (0 for none).
std::uint64_t age_of(const qvo_log* log, std::uint64_t address) {
    std::uint32_t block = 0, packet = 0;
    if (!log_compact_decode(address, log->packets_per_eb, &block, &packet) || block >= log->blocks)
        return 0;
    return log_address(log->ebs[block].sequence, packet);
}

int replay_data_run(log_scan* s, std::uint8_t opcode, std::uint64_t lba, const log_position& at) {
    std::uint32_t count = 0;
    if (int rc = scan_data_run(s->log, s->reader, &count, opcode, lba); rc != 0) return rc;
    if (count == 0) return 0;
    const std::int64_t packet = scan_packet_index(s->log, at);
    if (packet < 0) {
        kqvo_print("%s: Packet off the packet grid at %u+%llu, skipped.\n", 2, log_name(s->log),
                   static_cast<unsigned>(at.block), static_cast<unsigned long long>(at.offset));
        return 0;
    }
    state_of(s)->packets += count;
    return replay_update(state_of(s), at.block, static_cast<std::uint32_t>(packet), lba, count);
}

int replay_trim_note(log_scan* s, const std::uint8_t* note, const log_position& at) {
    qvo_log* log = s->log;
    const std::int64_t packet = scan_packet_index(log, at);
    const std::uint16_t ranges = log_trim_note_count(note);
    if (ranges == 0 || packet < 0 || ranges > log_trim_note_capacity(log->geometry.payload_size))
        return 0;
    const std::uint64_t own =
        log_address(log->ebs[at.block].sequence, static_cast<std::uint32_t>(packet));
    std::uint32_t applied = 0;
    for (std::uint32_t i = 0; i < ranges; ++i) {
        const log_trim_range r = log_trim_note_range(note, i);
        // A stamp of 0 means the note's own position; a stored stamp is the
        // bound of a trim by age, which kept what was written after it.
        const std::uint64_t stamp = r.stamp != 0 ? r.stamp : own;
        if (int rc = replay_trim_range(state_of(s), r.first_lba, r.sectors, stamp, &applied);
            rc != 0)
            return rc;
    }
    // The note stays valid so that grooming carries it along.
    if (applied && s->log && state_of(s)->vbm)
        return vbmap_set(state_of(s)->vbm, at.block, static_cast<std::uint32_t>(packet), 1);
    return 0;
}

int accept_note(log_scan*, const std::uint8_t*) {
    return 0;
}

int apply_eb_note(log_scan* s, const std::uint8_t* packet, const log_position& at) {
    qvo_log* log = s->log;
    std::uint8_t opcode = 0;
    std::uint64_t lba = 0;
    log_label_read(packet, &opcode, &lba);
    const std::uint64_t block = lba - SYS_LBA_EB_NOTE;
    const std::int64_t index = scan_packet_index(log, at);
    if (block < log->blocks && index >= 0 && log->counts)
        log->counts[block].note_address = compact(log, at.block, static_cast<std::uint32_t>(index));
    return 0;
}

int skip_run(log_scan* s, std::uint8_t opcode, std::uint64_t) {
    return log_reader_skip_record(s->reader, opcode);
}

const scan_handlers rebuild_ops{
    .trim_note = replay_trim_note,
    .checkpoint_note = accept_note,
    .data = replay_data_run,
    .eb_note = apply_eb_note,
    .metadata_header = nullptr,
    .metadata_block = skip_run,
    .atomic_discard = nullptr,
    .bitmap = nullptr,
    .erase_note = nullptr,
};

}  // namespace

const scan_handlers& scan_ops_rebuild() {
    return rebuild_ops;
}

int replay_update(rescan_state* st, std::uint16_t block, std::uint32_t packet, std::uint64_t lba,
                  std::uint32_t count) {
    const std::uint64_t first = compact(st->log, block, packet);
    if (st->rmap_active && lba + count <= st->rmap_entries) {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t* slot = rmap_slot(st, lba + i, true);
            if (!slot) return -ENOMEM;
            // The set-up chose rmap only where every address fits 32 bits.
            *slot = static_cast<std::uint32_t>(first + i);
        }
        return 0;
    }
    lrbtree_range r{lba, count, first, 0, 0};
    if (int rc = lrbtree_update_ranges(st->map, &r, 1); rc != 0) {
        kqvo_print("%s: Failed to record sectors in mdt.\n", 0, log_name(st->log));
        return rc;
    }
    return st->vbm ? vbmap_set(st->vbm, block, packet, count) : 0;
}

int replay_trim_range(rescan_state* st, std::uint64_t first, std::uint64_t sectors,
                      std::uint64_t stamp, std::uint32_t* applied) {
    if (sectors == 0 || first + sectors < first) return 0;
    bool removed = false;
    if (st->rmap_active) {
        const std::uint64_t end = std::min(first + sectors, st->rmap_entries);
        for (std::uint64_t lba = first; lba < end; ++lba) {
            std::uint32_t* slot = rmap_slot(st, lba, false);
            if (!slot || *slot == 0 || age_of(st->log, *slot) >= stamp) continue;
            *slot = 0;
            removed = true;
        }
        if (end == first + sectors) {
            if (removed) ++*applied, ++st->trims;
            return 0;
        }
    }
    lrbtree_range r{first, sectors, 0, stamp, 0};
    const int rc = lrbtree_update_ranges(st->map, &r, 1);
    if (rc != 0 && rc != -ENOENT) {
        kqvo_print("%s: Failed to remove trimmed sectors (%d).\n", 3, log_name(st->log), rc);
        return rc;
    }
    if (removed || r.delta != 0) ++*applied, ++st->trims;
    return 0;
}

}  // namespace qvo::driver
