// A unit's disk: requests pass the unit's checks (range, quota) and are
// then run by the device disk's operations, which add the unit's base.
#include <cstring>

#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_io.h"

namespace qvo::driver {

namespace {

// Hands the chain to the device disk; a chain handed back (-28, -16) is
// completed here when this disk issued it.
int forward(bdev_disk* disk, kqvo_bio* head) {
    head->executing_disk = disk->parent;
    const int rc = bdev_submit_bio(head);
    if ((rc == -28 || rc == -16) && head->issuing_disk == disk->parent)
        bdev_bio_complete(head, head->status);
    return rc;
}

int unit_submit(bdev_disk* disk, kqvo_bio* head) {
    for (kqvo_bio* b = head; b; b = b->next)
        if (b->address > disk->capacity || b->length > disk->capacity - b->address) {
            bdev_bio_complete(head, -5);
            return -5;
        }
    return forward(disk, head);
}

int unit_write(bdev_disk* disk, kqvo_bio* head) {
    if (disk->over_quota && disk->over_quota(disk))
        for (kqvo_bio* b = head; b; b = b->next)
            if (b->command == KQVO_BIO_CMD_WRITE && b->length != 0) {
                bdev_bio_complete(head, -122);
                return -122;
            }
    return unit_submit(disk, head);
}

int unit_flush(bdev_disk* disk, kqvo_bio* head) {
    return forward(disk, head);
}

int unit_open(bdev_disk* disk) {
    return disk->parent->ops->open(disk->parent);
}
void unit_close(bdev_disk* disk) {
    disk->parent->ops->close(disk->parent);
}

const bdev_disk_ops unit_ops = {unit_open,  unit_close, nullptr, unit_submit, unit_flush,
                                unit_write, nullptr,    nullptr, nullptr};

}  // namespace

int bdev_unit_disk_create(bdev_disk* parent, const bdev_unit_view& unit, bdev_disk** out) {
    bdev_disk* disk;
    if (int rc = bdev_disk_alloc(&disk); rc != 0) return rc;
    disk->iface = bdev_interface_choose();
    std::strncpy(disk->name, unit.name ? unit.name : "", 32);
    if (disk->iface && disk->iface->init) disk->iface->init(disk);
    disk->owner = unit.owner;
    disk->capacity = unit.length;
    disk->sector_size = unit.sector_size;
    disk->info_node = unit.info_node;
    disk->sg_entries = parent->sg_entries;
    disk->device_value = parent->device_value;
    disk->parent = parent;
    disk->pool = parent->pool;
    disk->os_context = nullptr;
    disk->device_number = parent->device_number;
    disk->unit_handle = unit.handle;
    disk->unit_index = unit.index;
    disk->base = unit.base;
    disk->over_quota = unit.over_quota;
    disk->ops = &unit_ops;
    disk->iface_state.fetch_or(BDEV_DISK_REGISTERED);
    *out = disk;
    return 0;
}

void bdev_unit_disk_destroy(bdev_disk* disk) {
    bdev_disk_free(disk);
}

}  // namespace qvo::driver
