// Per-block information records of the checkpoint: what the log and the
// erase-block table know of each block, kept in metadata blocks so that a
// loaded checkpoint restores counts, wear and stamps without reading every
// block.
#include <cerrno>
#include <cstring>

#include "driver/bdev/leb_state.h"
#include "driver/ftl/checkpoint.h"
#include "driver/ftl/mblk_table.h"
#include "driver/ftl/qvo_log.h"
#include "driver/ftl/vbmap.h"
#include "driver/port/kqvo_le.h"

namespace qvo::driver {

namespace {

enum : std::size_t {
    R_MAGIC = 0,
    R_PEAK = 4,
    R_VALID = 8,
    R_ERASE_COUNT = 12,
    R_ERASE_TIME = 16,
    R_INDEX_UNITS = 20,
    R_NOTE = 24,
    R_STAMP = 32,
    R_BANK_READS = 40,
};
constexpr std::uint32_t recorded_banks = 8;

std::uint8_t* record_of(mblk* block, std::uint32_t b) {
    return block->data + static_cast<std::size_t>(b % EB_INFO_PER_BLOCK) * EB_INFO_RECORD_BYTES;
}

std::uint32_t valid_of(const checkpoint_device& d, std::uint32_t b) {
    if (d.vbm && d.vbm->counts && b < d.vbm->eb_count) return d.vbm->counts[b].valid.load();
    return static_cast<std::uint32_t>(std::atomic_ref(d.log->counts[b].valid).load());
}

}  // namespace

int eb_info_store(const checkpoint_device& d) {
    qvo_log* log = d.log;
    const std::uint32_t end = static_cast<std::uint32_t>(log->first_block) + log->block_count;
    for (std::uint32_t b = log->first_block; b < end; ++b) {
        mblk* block = nullptr;
        const int rc = mblk_lookup(&block, d.blocks, EB_INFO_ID_BASE + b / EB_INFO_PER_BLOCK,
                                   mblk_find_or_create);
        if (rc != 0) return rc;
        std::uint8_t* r = record_of(block, b);
        std::memset(r, 0, EB_INFO_RECORD_BYTES);
        log_eb_counts& counts = log->counts[b];
        const std::uint32_t valid = valid_of(d, b);
        const leb_state* leb = leb_get(log->nd, b);
        le_put<std::uint32_t>(r, R_MAGIC, EB_INFO_MAGIC);
        le_put<std::uint32_t>(r, R_PEAK, counts.peak_valid);
        le_put<std::uint32_t>(r, R_VALID, valid);
        le_put<std::uint64_t>(r, R_NOTE, counts.note_address);
        le_put<std::uint64_t>(r, R_STAMP, log->ebs[b].bitmap_position);
        if (leb) {
            le_put<std::uint32_t>(r, R_ERASE_COUNT, leb->erase_count);
            le_put<std::uint32_t>(r, R_ERASE_TIME, leb->erase_time);
            le_put<std::uint32_t>(r, R_INDEX_UNITS, leb->index_units);
            for (std::uint32_t k = 0; k < recorded_banks; ++k)
                le_put<std::uint32_t>(r, R_BANK_READS + 4 * k, leb->bank_reads[k]);
        }
        counts.peak_valid = std::max(counts.peak_valid, valid);
        mblk_mark_changed(block);
        mblk_put(block);
    }
    return 0;
}

int eb_info_load(const checkpoint_device& d) {
    qvo_log* log = d.log;
    const std::uint32_t end = static_cast<std::uint32_t>(log->first_block) + log->block_count;
    for (std::uint32_t b = log->first_block; b < end; ++b) {
        mblk* block = nullptr;
        if (mblk_lookup(&block, d.blocks, EB_INFO_ID_BASE + b / EB_INFO_PER_BLOCK, mblk_find) != 0)
            return -EINVAL;
        const std::uint8_t* r = record_of(block, b);
        if (le_get<std::uint32_t>(r, R_MAGIC) != EB_INFO_MAGIC) {
            mblk_put(block);
            return -EIO;
        }
        log_eb_counts& counts = log->counts[b];
        const std::uint32_t valid = le_get<std::uint32_t>(r, R_VALID);
        counts.note_address = le_get<std::uint64_t>(r, R_NOTE);
        std::atomic_ref(counts.valid).store(static_cast<std::int32_t>(valid));
        counts.peak_valid = std::max(le_get<std::uint32_t>(r, R_PEAK), valid);
        log->ebs[b].bitmap_position = le_get<std::uint64_t>(r, R_STAMP);
        if (leb_state* leb = leb_get(log->nd, b)) {
            leb->erase_count = le_get<std::uint32_t>(r, R_ERASE_COUNT);
            leb->erase_time = le_get<std::uint32_t>(r, R_ERASE_TIME);
            leb->index_units = le_get<std::uint32_t>(r, R_INDEX_UNITS);
            for (std::uint32_t k = 0; k < recorded_banks; ++k)
                leb->bank_reads[k] = le_get<std::uint32_t>(r, R_BANK_READS + 4 * k);
        }
        mblk_put(block);
    }
    return 0;
}

}  // namespace qvo::driver
