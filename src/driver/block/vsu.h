// Virtual storage units: named, typed, non-overlapping sector ranges of a
// block device, each of which can be presented as a disk of its own.
//
// A unit is described by a 144-byte descriptor in one of 64 hidden system
// sectors (the slots), written through the device's own block path so that
// descriptors live in the log like any data. The slot index is the unit's
// handle. A device with no unit gets an in-memory compatibility unit over
// its whole exposed capacity (handle 0, no slot). Every unit counts the
// sectors mapped in its range, which bounds what it may write.
//
// The table reaches its device only through `vsu_device` (geometry, the
// forward map, the log's positions, synchronous one-sector I/O and trims,
// and the disks units are presented as), filled by attach.
//
// Thread safety: the table mutex serialises create, delete, load, expose-all
// and hide-all; the sorted array's spin lock guards the array, references
// and mapped counts and is taken from completion paths; a global spin lock
// guards the list of every device's online units; the unit mutex serialises
// expose and hide of one unit. Order: table mutex, unit mutex, spin locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/sync.h"

namespace qvo::driver {

struct bdev_disk;
struct kinfo_node;
struct lrbtree;
struct vsu;

inline constexpr std::uint32_t VSU_MAGIC = 0x75090C49;
inline constexpr std::uint32_t VSU_VERSION = 2;
inline constexpr std::uint32_t VSU_DESCRIPTOR_BYTES = 144;
inline constexpr std::uint32_t VSU_SLOTS = 64;
inline constexpr std::uint64_t VSU_SLOT_BASE = 0x00FFFFFFFAF5C000ull;
inline constexpr std::uint64_t VSU_AUTO_BASE = ~0ull;   // create: place automatically
inline constexpr std::uint64_t VSU_TRIM_ALL = ~0ull;    // trim cookie: unconditional
inline constexpr std::uint64_t VSU_CURSOR_END = ~0ull;  // vsu_next: iteration over
inline constexpr std::int64_t VSU_NO_SLOT = -1;
// Forward-map media address that marks a slot as taken before its first write.
inline constexpr std::uint64_t VSU_SLOT_RESERVED = 1;
// Hidden region whose mappings the compatibility unit does not count.
inline constexpr std::uint64_t VSU_SYSTEM_REGION = 0x00FFFFFF00000000ull;
inline constexpr std::uint64_t VSU_SYSTEM_REGION_END = 1ull << 56;
inline constexpr const char* VSU_KIND = "Virtual Partition";

enum vsu_state : std::int32_t {
    VSU_ONLINE = 1,
    VSU_FREE = 2,  // a deleted descriptor
    VSU_NEW = 3,
    VSU_DELETING = 4,
};

// Unit flags (atomic).
inline constexpr std::uint32_t VSU_HAS_DISK = 1u << 0;
inline constexpr std::uint32_t VSU_GOING_AWAY = 1u << 1;

// Disk stop flags passed by vsu_unexpose: bit 0 remove the operating-system
// disk object, bit 1 the detach variant, bit 2 neither drain references nor
// hide a stop failure.
inline constexpr std::uint32_t VSU_STOP_REMOVE = 1u << 0;
inline constexpr std::uint32_t VSU_STOP_VARIANT = 1u << 1;
inline constexpr std::uint32_t VSU_STOP_NO_DRAIN = 1u << 2;

using vsu_uuid = std::uint8_t[16];

// The known unit types (little-endian UUID layout).
extern const vsu_uuid vsu_type_compat;         // bf7d7e91-4b06-2242-a26e-f57e21d75a11
extern const vsu_uuid vsu_type_sparse_compat;  // 62a213e8-fabb-cc44-9ab0-2910f9857a3c
extern const vsu_uuid vsu_type_reserved;       // da161967-a978-df4e-8057-5048058be0ae

// The description a unit is created from and reported as.
struct vsu_description {
    std::uint32_t version = 0;  // must be 0 for create
    vsu_uuid identity = {};
    vsu_uuid type = {};
    std::uint32_t sector_size = 0;  // 0 at create: the device's
    std::uint64_t base = VSU_AUTO_BASE;
    std::uint64_t length = 0;  // 0 with automatic placement: the largest gap
    std::uint64_t min_reserved = 0;
    std::uint64_t max_allowed = 0;
    char name[33] = {};       // empty at create: one is made up
    char disk_name[33] = {};  // the unit's disk as exposed (information only)
};

// What a unit table needs of its device. Disk members may be null (a
// device that presents no disks); the others are required.
struct vsu_device_ops {
    int (*read_sector)(void* device, std::uint64_t lba, std::uint8_t* sector);
    int (*write_sector)(void* device, std::uint64_t lba, const std::uint8_t* sector);
    // Removes the mappings of [lba, lba + count) older than the log address
    // `cookie` (VSU_TRIM_ALL: every mapping) and waits for it.
    int (*trim)(void* device, std::uint64_t lba, std::uint64_t count, std::uint64_t cookie);
    // Log address (sequence << 24 | packet) of the newest append, and of the
    // start of the oldest block of the log.
    std::uint64_t (*last_write_position)(void* device);
    std::uint64_t (*oldest_position)(void* device);
    // Fresh metadata, read-only by descriptor or read-only mode 2: deleted
    // descriptors are kept as they are.
    bool (*keeps_stale_units)(void* device);
    bool (*fresh_metadata)(void* device);    // no checkpoint or scan found anything
    void (*mark_read_only)(void* device);    // read-only by descriptor
    const char* (*disk_name)(void* device);  // the device disk's, or null

    int (*disk_create)(void* device, vsu* unit, bdev_disk** out);
    int (*disk_present)(void* device, bdev_disk* disk);
    int (*disk_stop)(void* device, bdev_disk* disk, std::uint32_t flags);
    void (*disk_free)(void* device, bdev_disk* disk);
    int (*disk_check)(bdev_disk* disk);  // 0 while the disk takes requests
    const char* (*unit_disk_name)(bdev_disk* disk);
    void (*disk_notify)(bdev_disk* disk, int event);
};

struct vsu_device {
    void* context = nullptr;  // the block device instance
    const vsu_device_ops* ops = nullptr;
    const char* name = nullptr;  // device name for messages ("zdv??" when null)
    std::uint32_t number = 0;    // used in made-up unit names
    std::uint32_t sector_size = 0;
    std::uint64_t capacity = 0;  // sectors of the format
    std::uint64_t exposed = 0;   // logical capacity of a sparse format, else the capacity
    bool sparse = false;
    bool persistent_trim = false;
    bool expose_units = false;  // present unit disks to the operating system
    vsu_uuid volume_identity = {};
    lrbtree* map = nullptr;
    kinfo_node* block_dir = nullptr;  // the device's "block" information directory
};

struct vsu_table;

struct vsu {
    std::int32_t index = -1;  // unique over all devices
    std::int32_t state = VSU_NEW;
    std::atomic<std::uint32_t> flags{0};
    vsu_uuid type = {};
    vsu_uuid identity = {};
    std::uint32_t sector_size = 0;
    std::uint64_t base = 0, length = 0;
    std::uint64_t min_reserved = 0, max_allowed = 0;
    std::int64_t slot = VSU_NO_SLOT;  // descriptor sector
    std::uint64_t mapped = 0;         // guarded by the table's array lock
    char name[33] = {};
    kinfo_node* dir = nullptr;
    vsu_table* table = nullptr;  // owner; null once the unit left its device
    bdev_disk* disk = nullptr;
    std::atomic<std::int32_t> refs{0};
    vsu* global_next = nullptr;
    bool listed = false;
    qvo::kernel::fast_mutex mutex;
    std::uint64_t stamp = 0;         // log address at creation
    std::uint32_t handle_value = 0;  // information node "handle"
};

struct vsu_entry {
    std::uint64_t base;
    vsu* unit;
};

struct vsu_table {
    vsu_device dev;
    qvo::kernel::fast_mutex mutex;
    std::uint64_t reserved_total = 0;  // minimum reserved sectors of the registered units
    kinfo_node* dir = nullptr;         // "VP"
    qvo::kernel::spin_lock array_lock;
    std::int32_t count = 0;
    vsu_entry entries[VSU_SLOTS + 1] = {};
};

// Attach: loads the descriptors, drops deleted ones (unless the device
// keeps them), creates the compatibility unit on an empty device and cleans
// the space between and inside units. 0 or the failing step's error; the
// table exists only on 0.
int vsu_table_init(vsu_table** out, const vsu_device& device);
// Writes every descriptor again (keeping the first error), removes and
// frees every unit and the table; the first write error or 0.
int vsu_table_destroy(vsu_table** table);
int vsu_load_descriptors(vsu_table* table);

int vsu_create(vsu_table* table, const vsu_description& description, std::uint32_t flags,
               vsu** out);
int vsu_delete(vsu* unit);

int vsu_find_by_id(std::uint32_t handle, vsu** out, vsu_table* table);
int vsu_next(std::uint64_t* cursor, vsu** out, vsu_table* table);
void vsu_info(const vsu* unit, vsu_description* out);
std::uint32_t vsu_handle(const vsu* unit);

int vsu_get(vsu* unit);
void vsu_put(vsu* unit);
void vsu_drain(vsu* unit);

int vsu_expose(vsu* unit);
int vsu_unexpose(vsu* unit, std::uint32_t flags);
int vsu_expose_all(vsu_table* table);
int vsu_unexpose_all(vsu_table* table, bool remove, bool variant);
void vsu_notify_all(vsu_table* table, int event);
// The unit's disk while it is exposed and takes requests, else -19.
int vsu_disk_get(vsu* unit, bdev_disk** out);

// Adds `delta` sectors to the mapped count of the unit holding
// [lba, lba + count): 0 (also when no online unit holds lba), -22 when the
// range leaves the unit.
int vsu_account_range(vsu_table* table, std::uint64_t lba, std::uint64_t count, std::int64_t delta);
// The block path's unit checks: -5 for a range past the unit's end, -122
// for a write once the unit maps more than it may.
int vsu_check_io(const vsu* unit, std::uint64_t lba, std::uint64_t count, bool write);

// Mapped sectors of [start, start + length) in the forward map; 0, or -2
// when nothing at all is mapped, or the walk's error.
int vsu_count_mapped(lrbtree* map, std::uint64_t start, std::uint64_t length, std::uint64_t* out);

// Descriptor sector <-> unit (vsu_descriptor.cpp).
void vsu_descriptor_build(const vsu* unit, std::uint8_t* sector, std::uint32_t sector_size);
const char* vsu_device_name(const vsu_table* table);

}  // namespace qvo::driver
