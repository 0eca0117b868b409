// Rebuild by rescan: when no checkpoint can be loaded, attach rebuilds the
// forward map and the validity bitmap by replaying the log's packet stream
// from its head. User LBAs first go into a reverse table (rmap: one u32
// compact packet address per LBA, later writes overwriting earlier ones)
// when it fits the memory limit, and are then bulk-loaded into the forward
// map shard by shard; system LBAs, and everything when rmap does not fit,
// go straight to the forward map.
//
// Trim notes remove the mappings older than their stamp (a range's stored
// log-address stamp, else the note's own position): a trim by age keeps
// what was written after its bound, as it did when it ran.
//
// Thread safety: runs on the attach thread while the log is SCANNING and
// before the device serves requests.
#pragma once

#include <cstdint>

#include "driver/ftl/log_reader.h"
#include "driver/ftl/three_level_table.h"

namespace qvo::driver {

struct qvo_log;
struct lrbtree;
struct vbmap;
struct log_scan;
struct checkpoint_device;
struct checkpoint_tail;

// Module parameter `rmap_memory_limit_MiB`: the reverse table is used only
// when it needs less than this.
inline constexpr std::uint64_t RMAP_MEMORY_LIMIT_MIB = 3100;

struct rescan_state {
    qvo_log* log = nullptr;
    lrbtree* map = nullptr;
    vbmap* vbm = nullptr;  // may be null
    bool rmap_active = false;
    three_level_table rmap{};
    std::uint64_t rmap_entries = 0;  // sectors + 2
    std::uint32_t corrupt_blocks = 0;
    std::uint64_t packets = 0;  // data packets replayed
    std::uint64_t trims = 0;    // trim ranges applied
};

// Chooses rmap or direct replay; `fresh`: a fresh format uses no table.
void rebuild_tables_setup(rescan_state* st, bool fresh, std::uint64_t memory_limit_mib);
// Bulk-loads the reverse table into the forward map and frees it. 0 or the
// map's error.
int rebuild_tables_apply(rescan_state* st);
// The reverse table's slot of `lba`; its leaf page is made (zeroed) on
// first use when `create`. Null when it could not be.
std::uint32_t* rmap_slot(rescan_state* st, std::uint64_t lba, bool create);
// Frees the reverse table without loading it.
void rebuild_tables_free(rescan_state* st);

// Records `count` packets of `block` from `packet` holding LBAs from `lba`.
int replay_update(rescan_state* st, std::uint16_t block, std::uint32_t packet, std::uint64_t lba,
                  std::uint32_t count);
// Removes [first, first + sectors) written before log address `stamp`
// (all ones: everything replayed so far). Adds 1 to `applied` when
// something went.
int replay_trim_range(rescan_state* st, std::uint64_t first, std::uint64_t sectors,
                      std::uint64_t stamp, std::uint32_t* applied);

// The rescan's handler table (slot 0 trim notes, 1 checkpoint notes, 2 data
// runs, 3 erase-block notes, 5 metadata blocks skipped).
const struct scan_handlers& scan_ops_rebuild();

// The attach's rebuild after `checkpoint_search` found no usable
// checkpoint: 0 or the error (the attach fails with it).
int log_rescan(const checkpoint_device& device, std::uint32_t flags, const checkpoint_tail& tail,
               int searched);

// Walks back from `from` to the newest checkpoint note (0x87): its
// position, -2 when a block with data comes first, -22 for a record
// without a length, or a read error.
int checkpoint_note_search(log_reader* r, std::uint16_t from, log_position* out);

}  // namespace qvo::driver
