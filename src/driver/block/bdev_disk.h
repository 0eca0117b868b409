// Disks of the block layer: one for the whole device (created at attach)
// and one for each exposed virtual storage unit. A disk carries the
// operations the request path calls, its request statistics, a wait queue
// for synchronous requests and its pool of block requests (a unit disk
// shares its device disk's pool). What the operating system sees of a disk
// is produced by an interface registered in one of three slots.
//
// Thread safety: the statistics change under `stats.lock`; the interface
// state bits change atomically; a pool's lists and counters are under its
// spin lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/block/kqvo_bio.h"
#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

struct bdev_disk;
struct bdev_unit_hooks;

// Interface slots (type 1: the operating system's disk layer; 3: empty).
inline constexpr std::uint32_t BDEV_IFACE_OS = 1;
inline constexpr std::uint32_t BDEV_IFACE_EMPTY = 3;
inline constexpr unsigned BDEV_IFACE_SLOTS = 3;

struct bdev_disk_interface {
    std::uint32_t type;
    std::uint32_t reserved;
    void (*init)(bdev_disk* disk);  // names a disk without a name
    int (*prepare)(bdev_disk* disk);
    int (*expose)(bdev_disk* disk);
    int (*stop)(bdev_disk* disk, std::uint32_t flags);  // bit 0: remove the OS disk object
    void (*release)(bdev_disk* disk);
    void (*unit_event)(bdev_disk* disk, int event);
    void (*map_lock)(bdev_disk* disk, bool on);
    void (*in_flight)(bdev_disk* disk, int direction, std::uint64_t count);
    void (*completed)(bdev_disk* disk, int direction, std::uint64_t bytes,
                      std::uint64_t latency_us);
};

struct bdev_disk_ops {
    int (*open)(bdev_disk* disk);
    void (*close)(bdev_disk* disk);
    int (*private_request)(bdev_disk* disk, std::uint32_t request, void* argument);
    int (*read)(bdev_disk* disk, kqvo_bio* head);
    int (*flush)(bdev_disk* disk, kqvo_bio* head);
    int (*write)(bdev_disk* disk, kqvo_bio* head);  // writes and trims
    void (*state)(bdev_disk* disk, int what);
    int (*type_check)(bdev_disk* disk, const std::uint8_t* type);
    const std::uint8_t* (*volume_identity)(bdev_disk* disk);
};

// Request statistics (under `lock`); the completed counters are per processor.
struct bdev_disk_stats {
    kqvo_spinlock lock;
    std::uint64_t reads_in_flight = 0;
    std::uint64_t writes_in_flight = 0;
    std::uint64_t write_sectors_in_flight = 0;
    std::uint64_t trims_in_flight = 0;
    std::uint64_t* reads_completed = nullptr;
    std::uint64_t* writes_completed = nullptr;
    std::uint64_t* spare[2] = {};
    std::uint64_t trims_completed = 0;
    std::uint64_t trimmed_sectors = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t unmapped_bytes_read = 0;
    std::uint64_t bytes_written = 0;
};

inline constexpr std::uint32_t BDEV_DISK_REGISTERED = 0x4;
inline constexpr std::uint32_t BDEV_DISK_EXPOSED = 0x8;

struct bdev_disk {
    std::atomic<std::uint32_t> iface_state{0};
    char name[33] = {};
    char exposed_name[33] = {};
    void* info_node = nullptr;
    std::uint64_t capacity = 0;  // sectors
    std::uint32_t sector_size = 0;
    bdev_disk_stats stats;
    std::uint32_t device_number = 0;
    std::int32_t unit_handle = 0;
    std::int32_t unit_index = 0;
    kqvo_wait_queue wait;
    kqvo_spinlock wait_lock;
    bdev_disk* parent = nullptr;  // the device disk of a unit disk
    std::uint64_t base = 0;       // added to every address by the read and write paths
    bdev_ioctx_pool* pool = nullptr;
    void* owner = nullptr;       // bdev_instance (device disk) or the unit
    void* os_context = nullptr;  // the interface's own record
    std::uint32_t sg_entries = 0;
    std::uint32_t device_value = 0;
    const bdev_disk_ops* ops = nullptr;
    const bdev_disk_interface* iface = nullptr;
    // Unit disks: true when the unit has mapped more than it may.
    bool (*over_quota)(bdev_disk* disk) = nullptr;
    const bdev_unit_hooks* unit_hooks = nullptr;  // unit disks: what the unit does
};

// Layer initialisation: slots empty, the cache of block requests. 0 or -12.
int bdev_layer_init();
void bdev_layer_fini();
// Fills slot `slot` (the operating system's disk layer goes in slot 1); a
// null interface empties it.
void bdev_interface_register(unsigned slot, const bdev_disk_interface* iface);
// The layer's cache of block requests ("kqvo_bio-nimbrel_kbl4").
kqvo_cache* bdev_bio_cache();
// Slot 1 when it is not empty, else the first non-empty slot; none when all are.
const bdev_disk_interface* bdev_interface_choose();

int bdev_disk_alloc(bdev_disk** out);
void bdev_disk_free(bdev_disk* disk);
// Presents the disk through its interface; 0 when it is exposed already.
int bdev_disk_expose(bdev_disk* disk);
// Hides it: closes the pool (waits for every request), stops the interface
// (flags & 7); on success releases and reopens the pool.
int bdev_disk_stop(bdev_disk* disk, std::uint32_t flags);

// What a unit disk asks of its unit (the unit table fills it; every member
// may be null). Each takes the disk's owner, the unit.
struct bdev_unit_hooks {
    // A reference on the unit while the disk is open: 0, or an error that
    // fails the open (the unit is going away).
    int (*get)(void* unit);
    void (*put)(void* unit);
    // The unit's own private requests; -25 for a number it does not take.
    int (*request)(bdev_disk* disk, std::uint32_t number, void* argument);
    const std::uint8_t* (*identity)(void* unit);
    bool (*has_type)(void* unit, const std::uint8_t* type);
};

// What a unit's disk is made from (the unit table fills it).
struct bdev_unit_view {
    const char* name;
    void* owner;  // the unit
    std::uint64_t base, length;
    std::uint32_t sector_size;
    std::int32_t handle, index;
    void* info_node;
    bool (*over_quota)(bdev_disk* disk);
    const bdev_unit_hooks* hooks = nullptr;
};
// A unit disk over the device disk `parent`: the unit's checks, then the
// device disk's operations. 0 or -12.
int bdev_unit_disk_create(bdev_disk* parent, const bdev_unit_view& unit, bdev_disk** out);
void bdev_unit_disk_destroy(bdev_disk* disk);

// I/O context pools.
struct bdev_ioctx_pool {
    kqvo_bio* free_list = nullptr;
    std::int32_t free_count = 0;
    std::int32_t waiters = 0;
    std::int32_t threshold = 1;
    std::int32_t total = 0;
    std::int32_t sg_entries = 0;
    std::int32_t in_use = 0;
    bool closing = false;
    kqvo_spinlock lock;
    kqvo_wait_queue allocators;
    kqvo_wait_queue closer;
    mem_stat* accounting = nullptr;
    struct nand_dev* nd = nullptr;
};

// 0 or -12 (nothing left behind).
int bdev_ioctx_pool_create(bdev_ioctx_pool** out, struct nand_dev* nd, std::uint32_t entries,
                           mem_stat* accounting);
// Waits until every record is back, then frees them and the pool.
void bdev_ioctx_pool_destroy(bdev_ioctx_pool* pool);
// REQUIRES: below dispatch level (sleeps for a record). 0, -5 (pool closing)
// or -12 (no NAND request).
int bdev_ioctx_alloc(bdev_ioctx_pool* pool, bdev_disk* disk, kqvo_bio** out);
void bdev_ioctx_free(bdev_ioctx_pool* pool, kqvo_bio* bio);
// Marks the pool closing and waits until nothing is in use.
void bdev_ioctx_pool_close(bdev_ioctx_pool* pool);
void bdev_ioctx_pool_reopen(bdev_ioctx_pool* pool);

// The largest request one NAND request can carry, in sectors of `disk`.
std::uint64_t bdev_max_request_sectors(const bdev_disk* disk);

}  // namespace qvo::driver
