// The format's own append channel ("fmt-apt") and its erases: the record of
// one running format, the spare block the channel opens next, the channel's
// block hook, and erases of single blocks and of batches.
//
// Every usable block is erased once: a block erased for the channel is not
// erased again by a batch. Erases of a batch run side by side on the card
// and are waited for together.
//
// Thread safety: the record belongs to its format thread; the channel's
// block hook runs in the channel worker while the format thread waits on
// an append, and touches only the spare and current blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "driver/bdev/nand_request.h"
#include "driver/ftl/eb_opener.h"
#include "driver/ftl/format.h"

namespace qvo::driver {

struct nand_dev;
struct append_point;

struct format_state {
    nand_dev* nd = nullptr;
    qvo::control_api::format_request_record request{};
    std::uint32_t sector_size = 0;
    std::uint32_t number = 0;
    log_geometry geometry{};
    std::uint8_t format_record[eb_format_record_bytes] = {};
    append_point* ap = nullptr;
    bool opened = false;
    std::atomic<bool> cancel{false};
    std::uint16_t current = 0xFFFF;  // the channel's block
    std::uint16_t spare = 0xFFFF;    // erased, taken at the channel's next block
    std::uint64_t sequence = 0;      // of the last header built
    std::atomic<std::uint32_t> to_erase{0};
    std::vector<std::uint8_t> erased, noted;  // per device block
    format_state* next = nullptr;             // the driver's format list
};

// The format's packet grid for its sector size, from the device's default.
log_geometry format_geometry(nand_dev* nd, std::uint32_t sector_size);
bool format_block_usable(nand_dev* nd, std::uint32_t block);
// The first usable block at or after `from`; 0xFFFF none.
std::uint16_t format_next_usable(nand_dev* nd, std::uint32_t from);

// Media hook slot 0 of a formatting device: the spare becomes the channel's
// block, with a header carrying the new format record. -28 without a spare.
int format_alloc_eb(void* ctx, append_point* ap, std::uint16_t* block, std::uint8_t* header,
                    std::uint32_t header_room, std::uint32_t* header_bytes);
// Makes sure the channel has an erased spare block: 0 or -28.
int format_spare_prepare(format_state* st);
// Erases the blocks not yet erased, all at once; 0, or the first failure
// of a block that the media event log did not remove.
int format_erase_batch(format_state* st, const std::vector<std::uint16_t>& blocks);

}  // namespace qvo::driver
