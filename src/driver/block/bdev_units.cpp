// The unit table, the metadata checkpoint and detach as attach and the
// block path reach them. Units live in the table and are shown to the
// operating system as disks of their own.
#include "driver/bdev/nand_bdev.h"
#include "driver/block/bdev_attach.h"
#include "driver/block/bdev_detach.h"
#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_state.h"
#include "driver/block/bdev_sync.h"
#include "driver/block/bdev_units_ops.h"
#include "driver/block/kqvo_bio.h"
#include "driver/block/vsu.h"
#include "driver/block/vsu_disk.h"
#include "driver/ftl/checkpoint.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/qvo_log.h"

namespace qvo::driver {

namespace {

bdev_instance* of(void* device) {
    return static_cast<bdev_instance*>(device);
}

int read_sector(void* device, std::uint64_t lba, std::uint8_t* sector) {
    return bdev_read_sync(of(device)->disk, lba, 1, sector);
}
int write_sector(void* device, std::uint64_t lba, const std::uint8_t* sector) {
    return bdev_write_sync(of(device)->disk, lba, 1, sector);
}
int trim(void* device, std::uint64_t lba, std::uint64_t count, std::uint64_t cookie) {
    return bdev_trim_sync(of(device)->disk, lba, count, cookie, true);
}
std::uint64_t last_write_position(void* device) {
    qvo_log& log = of(device)->log;
    log.last_write_lock.acquire();
    const std::uint64_t last = log.last_write;
    log.last_write_lock.release();
    const auto block = static_cast<std::uint16_t>(last & 0xFFFF);
    if (block >= log.blocks) return 0;
    return log_address(log.ebs[block].sequence, static_cast<std::uint32_t>(last >> 32 & 0xFFFFFF));
}
std::uint64_t oldest_position(void* device) {
    qvo_log& log = of(device)->log;
    return log.head < log.blocks ? log_address(log.ebs[log.head].sequence, 0) : 0;
}
bool fresh_metadata(void* device) {
    return of(device)->flags.load() & BDEV_FLAG_FRESH_METADATA;
}
bool keeps_stale_units(void* device) {
    return fresh_metadata(device) || (of(device)->flags.load() & BDEV_FLAG_RO_DESCRIPTOR) ||
           of(device)->read_only_mode == BDEV_READ_ONLY;
}
void mark_read_only(void* device) {
    bdev_mark_read_only(of(device));
}
const char* disk_name(void* device) {
    bdev_disk* disk = of(device)->disk;
    return disk && disk->name[0] ? disk->name : nullptr;
}

const vsu_device_ops unit_device_ops = {
    read_sector,       write_sector,   trim,           last_write_position, oldest_position,
    keeps_stale_units, fresh_metadata, mark_read_only, disk_name,           vsu_disk_create,
    vsu_disk_present,  vsu_disk_stop,  vsu_disk_free,  vsu_disk_check,      vsu_disk_exposed_name,
    vsu_disk_notify,
};

vsu_table* units_of(bdev_instance* inst) {
    return static_cast<vsu_table*>(inst->units);
}

int table_init(bdev_instance* inst) {
    vsu_device dev;
    dev.context = inst;
    dev.ops = &unit_device_ops;
    dev.name = bdev_get_name(inst);
    dev.number = inst->device_number;
    dev.sector_size = bdev_sector_size(inst);
    dev.capacity = inst->log.format.sectors;
    dev.exposed = bdev_exposed_capacity(inst);
    dev.sparse = inst->log.format.logical_sectors != 0;
    dev.persistent_trim = inst->log.format.persistent_trim != 0;
    dev.expose_units = inst->expose_units;
    dev.map = inst->map;
    vsu_table* table = nullptr;
    const int rc = vsu_table_init(&table, dev);
    inst->units = table;
    return rc;
}

void table_destroy(bdev_instance* inst) {
    vsu_table* table = units_of(inst);
    inst->units = nullptr;
    vsu_table_destroy(&table);
}

// The units are what the operating system is shown, each as a disk of
// its own (a device without units has its compatibility unit).
int expose_all(bdev_instance* inst) {
    return vsu_expose_all(units_of(inst));
}

int account_range(bdev_instance* inst, std::uint64_t start, std::uint64_t count,
                  std::int64_t delta) {
    return vsu_account_range(units_of(inst), start, count, delta);
}

bool attach_move(void* context, std::int32_t from, std::int32_t to) {
    return bdev_attach_state_move(static_cast<nand_dev*>(context), from, to);
}

int metadata_load(bdev_instance* inst, std::uint32_t flags) {
    // Without the agents no rescan may run either.
    if (flags & BDEV_ATTACH_NO_AGENTS) flags |= ATTACH_FORBID_RESCAN;
    return log_find_checkpoint(bdev_checkpoint_device(inst), flags);
}

const bdev_units_ops units = {table_init,    table_destroy, expose_all,
                              account_range, metadata_load, bdev_detach_save_metadata};

}  // namespace

checkpoint_device bdev_checkpoint_device(bdev_instance* inst) {
    checkpoint_device d;
    d.log = &inst->log;
    d.map = inst->map;
    d.blocks = inst->blocks;
    d.vbm = &inst->vbm;
    d.attach_move = attach_move;
    d.attach_context = inst->nd;
    d.flags = &inst->flags;
    return d;
}

const bdev_units_ops& bdev_units() {
    return units;
}

}  // namespace qvo::driver
