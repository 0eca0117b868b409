// The NAND pipeline's own state of one card, hung off the `nand_dev`
// (member `bdev`): the geometry record, the erase-block tables and the
// erased-block pool, the erase-block set-up's fields, the request pool with
// the done lock and queue of synchronous callers, and the issue queues.
//
// The record is made by the first pipeline step that runs for the card
// (nand_bdev_of with create) and lives as long as the `nand_dev`; each part
// sets up and tears down its own members.
//
// Thread safety: the geometry is constant once built; the erase-block tables
// follow leb_state.h; `ecc_lock` guards the correction notes and the
// bank-pad table; `state_lock` the state word; `done_lock` the done flags of
// the I/O contexts. The pool and the queues carry their own locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_geometry.h"
#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

struct nand_dev;
struct nand_request_pool;
struct nand_queue_set;
struct lebmap;
struct nv_data;
struct append_point;
struct read_retry_map;

// What the log that owns the media gives the append path: the next erased
// block, and what to do with blocks that need attention. Installed by the
// log's set-up; every member is optional.
struct media_hooks {
    // Slot 0: takes the next erased block for `ap`, builds its header area
    // in `header` (the header buffer's size is `header_room`) and returns
    // 0 with the block and the header's length, or a negative errno.
    int (*alloc_erased_eb)(void* ctx, append_point* ap, std::uint16_t* block, std::uint8_t* header,
                           std::uint32_t header_room, std::uint32_t* header_bytes) = nullptr;
    // Slot 1: the append point left a block marked for attention.
    void (*block_urgent)(void* ctx, std::uint16_t block) = nullptr;
    // Slot 2: a block needs grooming.
    void (*block_groom)(void* ctx, std::uint16_t block) = nullptr;
    // Slot 4: the channel's state changed (4: failed); called by the
    // channel worker.
    void (*hw_failure)(void* ctx, int state) = nullptr;
    // Slot 5: the client's progress in percent; 0 or a negative errno.
    // Called under the device's state lock: it may not sleep.
    int (*progress)(void* ctx, std::uint32_t* percent) = nullptr;
    void* ctx = nullptr;
};

// Attach states of the device (set here: 1 set up, 8 stopping, 9 torn down).
enum : std::int32_t { bdev_attach_set_up = 1, bdev_attach_stopping = 8, bdev_attach_gone = 9 };
// The device's state word: 1 set up, 2 minimal (no LEB map), 3 ready.
enum : std::int32_t { bdev_state_set_up = 1, bdev_state_minimal = 2, bdev_state_ready = 3 };

struct bdev_instance;

struct nand_bdev {
    nand_dev* nd = nullptr;

    nand_geometry geo{};
    bool geometry_built = false;

    // Erase-block tables; `erase_blocks` is the card's erase-block count,
    // what the tables cover once they are set up (0 before and after).
    leb_state* lebs = nullptr;
    std::uint32_t leb_count = 0;
    std::uint32_t erase_blocks = 0;
    std::uint64_t (*capacity_cache)[2] = nullptr;    // [0] capacity, [1] packet-area end; 0 unknown
    std::uint8_t* leb_cache = nullptr;               // 16 bytes per block
    std::atomic<std::uint32_t> erases_completed{0};  // read by the monitoring thread
    std::uint64_t erase_bytes = 0;
    // Erased-block pool (under the caller's allocator lock).
    std::int32_t pool_count = 0;
    std::uint64_t pool_capacity = 0;
    std::uint16_t pool_head = leb_none, pool_tail = leb_none;
    // Correction notes.
    kqvo_spinlock ecc_lock;
    std::uint8_t bank_pad_table[leb_max_banks][30] = {};
    std::uint64_t program_failure_reports = 0;  // atomic
    std::uint64_t erase_failure_reports = 0;    // atomic

    // Erase-block set-up.
    kqvo_spinlock state_lock;
    kqvo_wait_queue state_waiters;
    std::int32_t state_word = 0;    // guarded by state_lock
    std::int32_t attach_state = 0;  // guarded by state_lock
    // Who holds the channel (1 the block layer, 2 a format; 0 free) and its
    // name; guarded by state_lock.
    std::uint32_t client_kind = 0;
    char client_name[33] = {};
    // The client's tag and id (a format: its tag and number), kept after it
    // ends so its result can be told apart; guarded by state_lock.
    std::uint32_t client_tag = 0;
    std::uint32_t client_id = 0;
    // Tools working on the raw media (under state_lock): a client (block
    // device or format) claims the card only while there are none.
    std::int32_t ll_users = 0;
    // The attached block device while one exists (driver/block/), whether
    // attaching is refused, and the error of the last failed attach.
    bdev_instance* instance = nullptr;
    bool attach_disabled = false;
    std::int32_t last_attach_error = 0;
    std::uint32_t scrambler[2] = {};  // seed generator (scrambler.h)
    bool ecc_bypass = false;          // the controller runs without ECC: no scrambling
    // The LEB map and media event log (driver/ftl/lebmap.h), the NV-data
    // record (driver/ftl/nv_data.h) and the reason the device was failed
    // for (0 while it has not), kept by the flash translation layer.
    lebmap* map = nullptr;
    nv_data* nv = nullptr;
    std::uint32_t fail_reason = 0;
    std::int32_t format_result = 0;  // of the last format; guarded by state_lock
    // Frees the map and the record; set by whoever created them.
    void (*media_release)(nand_dev* nd) = nullptr;
    // Set when the media hold blocks of another format (relink refuses them).
    bool format_invalid = false;

    // The read-retry map (retry_map.h): made at channel bring-up, freed at
    // teardown.
    read_retry_map* retry_map = nullptr;

    // Requests.
    nand_request_pool* pool = nullptr;
    mem_stat mem;  // memory the pipeline holds for the card (its requests); shown by the card's
                   // mem_stats node
    kqvo_spinlock done_lock;
    kqvo_wait_queue done_queue;

    // Issue queues.
    nand_queue_set* queues = nullptr;

    // Append path: the log's hooks, the default append point (set by its
    // "open append_point" request), the erase-block index mode (0 none, 1
    // every packet, else system packets) and the index group in bank pages
    // of one bank (a closing block is padded to a group boundary; 0: none).
    media_hooks hooks;
    append_point* default_ap = nullptr;
    std::uint32_t index_mode = 2;
    std::uint32_t index_group_pages = 0;
};

// The card's pipeline record; with `create` it is made when missing (none
// when memory is short).
nand_bdev* nand_bdev_of(nand_dev* nd, bool create = false);
// Waiters of the state word are woken.
void nand_bdev_state_set(nand_bdev* b, std::int32_t state);
void nand_bdev_attach_set(nand_bdev* b, std::int32_t state);
// The card's attach state under the state lock; 0 for a card whose
// erase-block set-up never ran.
std::int32_t nand_bdev_attach_state(const nand_dev* nd);

}  // namespace qvo::driver
