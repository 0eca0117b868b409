// The device disk ("global bdev"): the disk of the whole attached device,
// whose operations do the work for every unit disk too.
#include <cstdio>
#include <cstring>

#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_request_pool.h"
#include "driver/block/bdev_attach.h"
#include "driver/block/bdev_disk_request.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_io.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/nv_data.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

// Type identifiers (the little-endian UUID layout) of the two compatibility
// unit types.
constexpr std::uint8_t compatibility_type[16] = {0x91, 0x7e, 0x7d, 0xbf, 0x06, 0x4b, 0x42, 0x22,
                                                 0xa2, 0x6e, 0xf5, 0x7e, 0x21, 0xd7, 0x5a, 0x11};
constexpr std::uint8_t sparse_compatibility_type[16] = {
    0xe8, 0x13, 0xa2, 0x62, 0xbb, 0xfa, 0x44, 0xcc, 0x9a, 0xb0, 0x29, 0x10, 0xf9, 0x85, 0x7a, 0x3c};

int device_open(bdev_disk* disk) {
    bdev_disk_instance(disk)->busy.fetch_add(1);
    return 0;
}

void device_close(bdev_disk* disk) {
    bdev_disk_instance(disk)->busy.fetch_sub(1);
}

int device_type_check(bdev_disk* disk, const std::uint8_t* type) {
    if (std::memcmp(type, compatibility_type, 16) == 0) return 1;
    if (std::memcmp(type, sparse_compatibility_type, 16) == 0)
        return bdev_disk_instance(disk)->format[5] ? 1 : 0;
    return 0;
}

const std::uint8_t* device_volume_identity(bdev_disk* disk) {
    return bdev_disk_instance(disk)->format + 12;
}

// What the disk has moved for the host, for the card's lifetime counters.
void host_totals(void* context, std::uint64_t* written, std::uint64_t* read) {
    bdev_disk_stats& s = static_cast<bdev_disk*>(context)->stats;
    kqvo_spin_guard lock(s.lock);
    *written = s.bytes_written;
    *read = s.bytes_read;
}

const bdev_disk_ops device_ops = {
    device_open,     device_close,    bdev_disk_request_common, bdev_disk_read, bdev_disk_flush,
    bdev_disk_write, bdev_disk_state, device_type_check, device_volume_identity,
};

}  // namespace

bdev_instance* bdev_disk_instance(bdev_disk* disk) {
    if (disk->parent) disk = disk->parent;
    return static_cast<bdev_instance*>(disk->owner);
}

int bdev_global_disk_create(bdev_instance* inst) {
    bdev_disk* disk;
    if (int rc = bdev_disk_alloc(&disk); rc != 0) return rc;
    nand_dev* nd = inst->nd;
    disk->iface = bdev_interface_choose();
    disk->device_number = inst->device_number;
    if (disk->iface && disk->iface->init) disk->iface->init(disk);
    if (!disk->name[0]) std::snprintf(disk->name, sizeof disk->name, "zdv%u", inst->device_number);
    disk->owner = inst;
    disk->capacity = bdev_exposed_capacity(inst);
    disk->sector_size = bdev_sector_size(inst);
    nand_bdev* b = nand_bdev_of(nd);
    disk->sg_entries = b && b->pool ? b->pool->sgl_entries : 257;
    disk->ops = &device_ops;
    if (int rc = bdev_ioctx_pool_create(&disk->pool, nd, disk->sg_entries, b ? &b->mem : nullptr);
        rc != 0) {
        bdev_disk_free(disk);
        return rc;
    }
    disk->iface_state.fetch_or(BDEV_DISK_REGISTERED);
    inst->disk = disk;
    // The card's lifetime counters go on from what it carried, adding what
    // this disk moves for the host.
    nv_data_attach_seed(nd, nv_host_source{host_totals, disk});
    return 0;
}

void bdev_global_disk_destroy(bdev_instance* inst) {
    bdev_disk* disk = inst->disk;
    if (!disk) return;
    if (disk->iface_state.load() & BDEV_DISK_EXPOSED) bdev_disk_stop(disk, 1);
    // The card's lifetime counters keep what the disk moved.
    nv_data_detach(inst->nd);
    bdev_ioctx_pool_destroy(disk->pool);
    disk->pool = nullptr;
    bdev_disk_free(disk);
    inst->disk = nullptr;
}

void bdev_disk_state(bdev_disk* disk, int what) {
    bdev_instance* inst = bdev_disk_instance(disk);
    if (what == 1) {
        if (!kqvo_state_transition(&inst->state, QVO_DEV_RUNNING, 1, QVO_DEV_ATTACHING))
            kqvo_print("%s: unable to set block device state to running. (original state %d)\n", 3,
                       bdev_get_name(inst), kqvo_state_get(&inst->state));
    } else if (what == 2) {
        if (!kqvo_state_transition(&inst->state, QVO_DEV_QUIESCING_BDEV, 1, QVO_DEV_RUNNING)) {
            const std::int32_t found = kqvo_state_get(&inst->state);
            if (found != QVO_DEV_UNRECOVERABLE_ERROR)
                kqvo_print(
                    "%s: unable to set block device state to quiescing. (original state %d)\n", 3,
                    bdev_get_name(inst), found);
        }
    }
}

std::uint64_t bdev_max_request_sectors(const bdev_disk* disk) {
    // One NAND request's list holds sg_entries entries of at most one page;
    // a buffer that does not start on a page boundary takes one more.
    const std::uint64_t pages = disk->sg_entries > 1 ? disk->sg_entries - 1 : 1;
    return disk->sector_size ? pages * 4096 / disk->sector_size : 0;
}

}  // namespace qvo::driver
