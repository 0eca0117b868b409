// A unit's disk: requests pass the unit's checks (range, quota) and are
// then run by the device disk's operations, which add the unit's base.
#include <cerrno>
#include <cstring>

#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_disk_request.h"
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

// Open holds the device disk and a reference on the unit.
int unit_open(bdev_disk* disk) {
    bdev_disk* device = disk->parent;
    if (int rc = device->ops->open(device); rc != 0) return rc;
    const bdev_unit_hooks* h = disk->unit_hooks;
    if (int rc = h && h->get ? h->get(disk->owner) : 0; rc != 0) {
        device->ops->close(device);
        return rc;
    }
    return 0;
}
void unit_close(bdev_disk* disk) {
    const bdev_unit_hooks* h = disk->unit_hooks;
    if (h && h->put) h->put(disk->owner);
    disk->parent->ops->close(disk->parent);
}

// The unit's own requests first, then those every disk answers.
int unit_request(bdev_disk* disk, std::uint32_t number, void* argument) {
    const bdev_unit_hooks* h = disk->unit_hooks;
    if (h && h->request)
        if (int rc = h->request(disk, number, argument); rc != -ENOTTY) return rc;
    return bdev_disk_request_common(disk, number, argument);
}

int unit_type_check(bdev_disk* disk, const std::uint8_t* type) {
    const bdev_unit_hooks* h = disk->unit_hooks;
    return h && h->has_type && h->has_type(disk->owner, type) ? 1 : 0;
}

const std::uint8_t* unit_identity(bdev_disk* disk) {
    const bdev_unit_hooks* h = disk->unit_hooks;
    return h && h->identity ? h->identity(disk->owner) : nullptr;
}

const bdev_disk_ops unit_ops = {unit_open,  unit_close, unit_request,    unit_submit,  unit_flush,
                                unit_write, nullptr,    unit_type_check, unit_identity};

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
    disk->unit_hooks = unit.hooks;
    disk->ops = &unit_ops;
    disk->iface_state.fetch_or(BDEV_DISK_REGISTERED);
    *out = disk;
    return 0;
}

void bdev_unit_disk_destroy(bdev_disk* disk) {
    bdev_disk_free(disk);
}

}  // namespace qvo::driver
