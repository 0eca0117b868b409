// Finding the checkpoint at attach: classifying the log's tail, loading the
// checkpoint's metadata blocks into the table, and the choice between the
// loaded checkpoint, an empty map for a log without records, and the
// rebuild by rescan.
#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/bdev/nand_builders.h"
#include "driver/ftl/checkpoint.h"
#include "driver/ftl/log_block_records.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/log_setup.h"
#include "driver/ftl/lrbtree.h"
#include "driver/ftl/lrbtree_persist.h"
#include "driver/ftl/mblk_media.h"
#include "driver/ftl/mblk_table.h"
#include "driver/ftl/qvo_log.h"
#include "driver/ftl/rescan.h"
#include "driver/ftl/vbmap.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

bool attach_move(const checkpoint_device& d, std::int32_t from, std::int32_t to) {
    return !d.attach_move || d.attach_move(d.attach_context, from, to);
}

bool is_index_lba(std::uint64_t lba) {
    return lba >= SYS_LBA_EB_INDEX && lba < SYS_LBA_EB_INDEX + 0x400;
}

// Folds one label into the tail's class; false once the class is final.
bool classify(checkpoint_tail* t, std::uint16_t block, const log_slot_label& l) {
    const std::uint8_t kind = l.opcode & 0xF0;
    const bool after_end = t->found == TAIL_CHECKPOINT || t->found == TAIL_FRESH_FORMAT;
    auto mark = [&](int found) {
        t->found = found;
        t->last_opcode = l.opcode;
        t->block = block;
        t->offset = l.offset;
    };
    switch (l.opcode) {
        case LOG_OP_METADATA_TRAILER: mark(TAIL_CHECKPOINT); return true;
        case LOG_OP_CHECKPOINT_NOTE:
        case LOG_OP_METADATA_HEADER:
        case LOG_OP_METADATA_BLOCK: mark(TAIL_INTERRUPTED_SAVE); return true;
        case LOG_OP_FORMAT_NOTE: mark(TAIL_FRESH_FORMAT); return true;
        default: break;
    }
    if (kind == 0x90) {
        mark(TAIL_UNCLEAN);
        return false;
    }
    if (after_end) {
        if (kind == 0xA0 && is_index_lba(l.lba)) return true;  // index records may follow
        mark(TAIL_UNCLEAN);
        return false;
    }
    mark(TAIL_SYSTEM);
    return true;
}

bool tail_known_opcode(std::uint8_t opcode, const log_geometry& g) {
    return log_record_length(opcode, g) > 0;
}

}  // namespace

int checkpoint_search(qvo_log* log, checkpoint_tail* out) {
    *out = checkpoint_tail{};
    if (log->tail == 0xFFFF) return -ENOENT;
    std::vector<log_slot_label> labels;
    for (std::uint16_t b = log->tail; b != 0xFFFF; b = log->ebs[b].prev) {
        if (int rc = log_block_labels(log, b, &labels); rc != 0) {
            kqvo_print("%s: Unable to read drive metadata (%d).\n", 3, log_name(log), rc);
            return rc;
        }
        for (const log_slot_label& l : labels) {
            if (!tail_known_opcode(l.opcode, log->geometry)) {
                kqvo_print("%s: Unable to read drive metadata (%d).\n", 3, log_name(log), -EINVAL);
                return -EINVAL;
            }
            if (!classify(out, b, l)) break;
        }
        if (out->found != TAIL_NOTHING || b == log->head) break;
    }
    if (out->found == TAIL_CHECKPOINT) {
        if (int rc =
                log_stream_read(log, out->block, out->offset, out->trailer, sizeof(out->trailer));
            rc != 0)
            return rc;
    }
    return 0;
}

namespace {

// Puts the checkpoint's metadata blocks of one erase block into the table;
// other records of a checkpoint there make it unusable.
int load_block(const checkpoint_device& d, std::uint16_t block,
               const std::vector<log_slot_label>& labels, std::vector<std::uint8_t>* page) {
    qvo_log* log = d.log;
    const char* name = log_name(log);
    const std::uint32_t payload = log->geometry.payload_size;
    const std::uint32_t run = mblk_packets(payload);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const log_slot_label& l = labels[i];
        if (l.opcode == LOG_OP_METADATA_HEADER) {
            std::uint8_t header[LOG_METADATA_HEADER_BYTES];
            if (int rc = log_stream_read(log, block, l.offset, header, sizeof(header)); rc != 0)
                return rc;
            const std::uint32_t version = le_get<std::uint32_t>(header, 12);
            if (version != LOG_METADATA_VERSION) {
                kqvo_print("%s: Unable to use metadata version %x, %x. Rebuilding.\n", 0, name,
                           version, LOG_METADATA_VERSION);
                return -EINVAL;
            }
        } else if (l.opcode == LOG_OP_METADATA_BLOCK) {
            // A block's packets are consecutive; read them in one go when
            // they follow each other in this erase block, else one by one.
            const auto index = static_cast<std::uint32_t>(l.lba & 7);
            std::uint32_t n = 1;
            if (index == 0)
                while (n < run && i + n < labels.size() &&
                       labels[i + n].opcode == LOG_OP_METADATA_BLOCK &&
                       labels[i + n].lba == l.lba + n &&
                       labels[i + n].offset == l.offset + n * log->geometry.packet_size)
                    ++n;
            if (n != run) n = 1;
            int rc = log_payloads_read(log, block, l.offset, n,
                                       page->data() + static_cast<std::size_t>(index) * payload);
            if (rc != 0) return rc;
            if (index + n == run)
                rc = mblk_load_packet(d.blocks, l.lba - index, page->data(), MBLK_SIZE);
            if (rc != 0) return rc;
            i += n - 1;
        } else if (l.opcode == LOG_OP_CHECKPOINT_NOTE) {
            kqvo_print("%s: found checkpoint note in metadata log\n", 0, name);
            return -EINVAL;
        } else if ((l.opcode & 0xF0) == 0x90) {
            kqvo_print("%s: found data packet in metadata log\n", 0, name);
            return -EINVAL;
        } else if ((l.opcode & 0xF0) == 0xA0 && sys_lba_classify(l.lba) == sys_lba_trim_note) {
            kqvo_print("%s: found trim note in metadata\n", 0, name);
            return -EINVAL;
        }
    }
    return 0;
}

}  // namespace

int metadata_load(const checkpoint_device& d, const checkpoint_tail& tail) {
    qvo_log* log = d.log;
    const char* name = log_name(log);
    const std::uint16_t start = le_get<std::uint16_t>(tail.trailer, 10);
    const std::uint64_t sequence = le_get<std::uint64_t>(tail.trailer, 16);
    if (int rc = log_check_sequence(log, start, tail.block, sequence); rc != 0) return rc;
    if (!attach_move(d, ATTACH_STATE_ATTACHING, ATTACH_STATE_LOADING)) return -EINVAL;
    log_state_change(log, ~0u & ~log_state_bit(QVO_LOG_UNRECOVERABLE_ERROR), QVO_LOG_SCANNING);
    kqvo_print("%s: Found metadata in EBs %d-%d, loading...\n", 1, name, start, tail.block);
    std::vector<std::uint8_t> page(MBLK_SIZE);
    std::vector<log_slot_label> labels;
    int rc = 0;
    for (std::uint16_t b = start; b != 0xFFFF && rc == 0; b = log->ebs[b].next) {
        rc = log_block_labels(log, b, &labels);
        if (rc == 0) rc = load_block(d, b, labels, &page);
        if (b == tail.block) break;
    }
    if (rc != 0) {
        kqvo_print("%s: Metadata scan log returned error %d\n", 0, name, rc);
        return rc;
    }
    if (d.map) rc = lrbtree_load(d.map);
    if (rc == 0 && d.vbm) rc = vbmap_adopt_loaded(d.vbm);
    if (rc == 0) rc = eb_info_load(d);
    return rc;
}

namespace {

// A map and bitmap with nothing mapped, for a log without records.
int start_empty(const checkpoint_device& d) {
    if (d.map && !d.map->shard_template.header) {
        if (int rc = lrbtree_format(d.map); rc != 0) {
            kqvo_print("%s: Creation of empty md failed.\n", 0, log_name(d.log));
            return rc;
        }
    }
    return d.vbm ? vbmap_init(d.vbm) : 0;
}

}  // namespace

int log_find_checkpoint(const checkpoint_device& d, std::uint32_t flags) {
    qvo_log* log = d.log;
    const char* name = log_name(log);
    checkpoint_tail tail;
    const int searched = checkpoint_search(log, &tail);
    if (searched != 0 && searched != -ENOENT) return searched;
    if (!(flags & ATTACH_FORCE_RESCAN) && searched == 0 && tail.found == TAIL_CHECKPOINT) {
        if (metadata_load(d, tail) == 0) {
            if (d.flags) d.flags->fetch_or(CHECKPOINT_LOADED);
            kqvo_print("%s: Loaded metadata checkpoint.\n", 1, name);
            return 0;
        }
        attach_move(d, ATTACH_STATE_LOADING, ATTACH_STATE_ATTACHING);
    }
    // Nothing has been written since the format: the empty map is exact.
    const bool fresh =
        tail.found == TAIL_FRESH_FORMAT || (searched == -ENOENT || tail.found == TAIL_NOTHING);
    if (fresh && !(flags & ATTACH_FORCE_RESCAN)) {
        if (!attach_move(d, ATTACH_STATE_ATTACHING, ATTACH_STATE_RESCANNING)) return -EINVAL;
        if (int rc = start_empty(d); rc != 0) return rc;
        log_state_change(log, ~0u & ~log_state_bit(QVO_LOG_UNRECOVERABLE_ERROR), QVO_LOG_SCANNING);
        kqvo_print("%s: Successfully reattached after %s (%u).\n", 1, name, "fresh format",
                   static_cast<unsigned>(log->tail));
        return 0;
    }
    // The metadata is rebuilt from the media.
    return log_rescan(d, flags, tail, searched);
}

}  // namespace qvo::driver
