#include "driver/ftl/mblk_media.h"

#include <cerrno>
#include <cstring>

#include "driver/ftl/mblk_table.h"

namespace qvo::driver {

int mblk_write_cb(mblk_table*, mblk* block, void* context, int) {
    auto* state = static_cast<mblk_write_state*>(context);
    mblk_pin(block);
    const int rc = state->sink->append(state->sink->context, LOG_OP_METADATA_BLOCK,
                                       mblk_packet_lba(block->id, 0), block->data, MBLK_SIZE,
                                       mblk_write_done, state);
    mblk_unpin(block);
    mblk_put(block);
    if (rc != 0) return rc;
    ++state->written;
    return 0;
}

void mblk_write_done(void* context, std::int64_t erase_block) {
    auto* state = static_cast<mblk_write_state*>(context);
    ++state->completed;
    if (erase_block < 0) {
        std::int32_t none = 0;
        state->first_error.compare_exchange_strong(none, static_cast<std::int32_t>(erase_block));
        return;
    }
    if (state->last_block.exchange(erase_block) != erase_block) ++state->blocks_used;
}

int mblk_load_packet(mblk_table* table, std::uint64_t lba, const std::uint8_t* data,
                     std::uint32_t bytes) {
    const std::uint64_t id = mblk_id_from_lba(lba);
    if ((lba & 7) != 0 || bytes < MBLK_SIZE) return -EINVAL;
    mblk* block = nullptr;
    const int rc = mblk_lookup(&block, table, id, mblk_find_or_create);
    if (rc != 0) return rc;
    mblk_pin(block);
    std::memcpy(block->data, data, MBLK_SIZE);
    mblk_unpin(block);
    mblk_put(block);
    return 0;
}

}  // namespace qvo::driver
