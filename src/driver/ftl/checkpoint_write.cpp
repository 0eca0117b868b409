// Writing the checkpoint at detach: note, fresh block, per-block records
// and forward map into metadata blocks, header, every metadata block, and
// the trailer that makes the checkpoint usable.
#include <atomic>
#include <cerrno>

#include "driver/bdev/append_point.h"
#include "driver/bdev/nand_builders.h"
#include "driver/ftl/checkpoint.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/lrbtree.h"
#include "driver/ftl/lrbtree_persist.h"
#include "driver/ftl/mblk_log_sink.h"
#include "driver/ftl/mblk_media.h"
#include "driver/ftl/mblk_table.h"
#include "driver/ftl/qvo_log.h"
#include "driver/port/kqvo_print.h"
#include "driver/port/kqvo_thread.h"

namespace qvo::driver {

namespace {

// Appends one record and waits; its block through `block` when given.
int append_record(qvo_log* log, const std::uint8_t* record, std::size_t bytes,
                  std::uint16_t* block = nullptr) {
    std::uint64_t location = ~0ull;
    const int rc = nand_append_record(log->ap, record, static_cast<std::uint32_t>(bytes), 0,
                                      &location, nullptr, 0);
    if (rc == 0 && block) *block = static_cast<std::uint16_t>(location & 0xFFFF);
    return rc;
}

// The metadata-block writes of one checkpoint, one at a time: each block's
// completion goes to the write state and wakes the checkpoint thread,
// which issues the next only then.
struct block_writes {
    mblk_log_sink log_sink;
    mblk_packet_sink inner{};
    mblk_write_state state;
    qvo::kernel::kevent written{false, false};
};

void block_written(void* context, std::int64_t erase_block) {
    auto* w = static_cast<block_writes*>(context);
    mblk_write_done(&w->state, erase_block);
    w->written.set();
}

int append_block(void* context, std::uint8_t kind, std::uint64_t lba, const std::uint8_t* data,
                 std::uint32_t bytes, void (*)(void*, std::int64_t), void*) {
    auto* w = static_cast<block_writes*>(context);
    const int rc = w->inner.append(w->inner.context, kind, lba, data, bytes, block_written, w);
    if (rc == 0) w->written.wait();
    return rc;
}

// Writes every metadata block of the table; the last erase block that
// received metadata through `last_block`.
int write_blocks(qvo_log* log, mblk_table* table, std::uint16_t* last_block) {
    auto* w = new (std::nothrow) block_writes;
    if (!w) return -ENOMEM;
    w->log_sink.ap = log->ap;
    w->log_sink.geometry = log->geometry;
    w->inner = mblk_log_sink_of(&w->log_sink);
    const mblk_packet_sink outer{append_block, w};
    w->state.sink = &outer;
    int rc = mblk_for_each(table, mblk_write_cb, &w->state);
    if (rc == 0) rc = w->state.first_error.load();
    const std::int64_t last = w->state.last_block.load();
    if (rc == 0 && last < 0) rc = -EIO;
    if (rc == 0) *last_block = static_cast<std::uint16_t>(last);
    w->written.is_set();  // the last completion has let go of the event
    delete w;
    return rc;
}

}  // namespace

int metadata_write(const checkpoint_device& d) {
    qvo_log* log = d.log;
    const char* name = log_name(log);
    if (d.map && d.map->first_error != 0) {
        kqvo_print("%s: Metadata inconsistent.\n", 0, name);
        return -EINVAL;
    }
    std::uint8_t record[LOG_METADATA_TRAILER_BYTES];
    const auto seconds = static_cast<std::uint32_t>(kqvo_get_usecs() / 1000000);
    std::uint16_t note_block = 0xFFFF;
    int rc = append_record(log, record, log_checkpoint_note_build(record, seconds), &note_block);
    if (rc != 0) return rc;
    // The checkpoint starts in a block of its own.
    bool closed = false;
    rc = nand_advance_append_point(log->ap, note_block, &closed);
    if (rc != 0) return rc;
    if (closed) leb_close(log, note_block);

    rc = eb_info_store(d);
    if (rc == 0 && d.map) rc = lrbtree_save(d.map);
    if (rc != 0) return rc;

    std::uint16_t start = 0xFFFF;
    rc = append_record(log, record, log_metadata_header_build(record), &start);
    if (rc != 0) return rc;
    std::uint32_t erased = 0;
    for (std::uint32_t b = log->first_block; b < log->first_block + log->block_count; ++b)
        if (kqvo_state_get(&log->ebs[b].func) == QVO_LEB_FUNC_ERASED) ++erased;
    kqvo_print("%s: Writing metadata starting at EB %4u (%d free %d used)\n", 1, name, start,
               static_cast<int>(erased), static_cast<int>(log->used_blocks));

    std::uint16_t last = start;
    rc = write_blocks(log, d.blocks, &last);
    if (rc != 0) return rc;
    rc = append_record(log, record,
                       log_metadata_trailer_build(record, start, last, log->ebs[start].sequence));
    // The checkpoint is whole only once every page of it is on the media.
    return rc != 0 ? rc : nand_barrier(log->nd, log->ap, nand_opt_flush_always);
}

}  // namespace qvo::driver
