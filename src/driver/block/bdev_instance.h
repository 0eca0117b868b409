// The attached device's block-layer record: its data log, device disk,
// forward map, validity bitmap, unit table, states and space accounting.
// Attach allocates it (zeroed) and links it to the card; detach or a failed
// attach unlinks and frees it.
//
// Thread safety: `state` is a state variable (changes wake all waiters);
// `flags` and `busy` are atomic; `reserved` is under `reserve_lock`; the
// read-only mode and reason are plain values read without a lock (a reader
// may see the old mode for one request).
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/block/bdev_handoff.h"
#include "driver/block/bdev_state.h"
#include "driver/ftl/eb_opener.h"
#include "driver/ftl/qvo_log.h"
#include "driver/ftl/vbmap.h"
#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

struct nand_dev;
struct bdev_disk;
struct lrbtree;
struct mblk_table;
struct vsu_table;

// Attach states of the card (nand_bdev::attach_state) the block layer sets.
enum : std::int32_t {
    ATTACH_NONE = 1,
    ATTACH_RUNNING = 2,
    ATTACH_DETACH_REQUESTED = 3,
    ATTACH_LOADING_METADATA = 4,
    ATTACH_RESCANNING = 5,
    ATTACH_DONE = 6,
    ATTACH_ENDING = 7,
    ATTACH_LOG_FAILED = 10,
};

struct bdev_instance {
    qvo_log log;
    bdev_disk* disk = nullptr;  // the device disk
    nand_dev* nd = nullptr;
    std::uint32_t device_number = 0;
    kqvo_state state;  // QVO_DEV_
    bool expose_units = false;
    eb_block_info* ebd = nullptr;  // per erase block, from the headers
    std::atomic<std::uint32_t> flags{0};
    std::atomic<std::int32_t> busy{0};
    std::uint64_t nv_values[2] = {};
    std::uint8_t format[eb_format_record_bytes] = {};  // the format description read at attach
    lrbtree* map = nullptr;
    mblk_table* blocks = nullptr;  // metadata blocks of the map and the bitmap
    vbmap vbm;
    vbmap_counts* vbm_counts = nullptr;
    std::uint32_t preallocate_mb = 0;
    std::uint32_t expected_io_size = 0;
    std::uint32_t read_only_mode = 0;  // 0 writable, 1 reduced write, 2 read-only
    std::uint32_t read_only_reason = 0;
    std::uint64_t last_paced_write = 0;  // µs
    vsu_table* units = nullptr;          // the unit table
    std::uint32_t progress_done = 0, progress_total = 0;
    // Space reserved by writes in flight (sectors).
    kqvo_spinlock reserve_lock;
    kqvo_wait_queue reserve_wait;
    std::uint64_t reserved = 0;
    std::atomic<bool> atomic_refusal_printed{false};
    bdev_busy_sample busy_sample;  // whether write completions go to the workers
    bool ap_open = false;
    void* kinfo = nullptr;  // the information nodes' record (bdev_kinfo.h)
};

bdev_instance* bdev_instance_of(nand_dev* nd);
bdev_instance* bdev_instance_of_log(qvo_log* log);
// The card's name, or "zdv??".
const char* bdev_get_name(const bdev_instance* inst);
// The capacity the device shows: the logical capacity of a sparse format,
// else the capacity.
std::uint64_t bdev_exposed_capacity(const bdev_instance* inst);
std::uint32_t bdev_sector_size(const bdev_instance* inst);
// The card's attach state, set under its state lock (waking its waiters).
void bdev_attach_state_set(nand_dev* nd, std::int32_t state);
// Moves the attach state to `to` when it is `from`; true when it moved.
bool bdev_attach_state_move(nand_dev* nd, std::int32_t from, std::int32_t to);

}  // namespace qvo::driver
