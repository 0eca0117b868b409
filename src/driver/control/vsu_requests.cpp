// The virtual storage unit requests: create, delete, trim, iterate, and
// the requests that go to a unit's disk.
#include <cerrno>
#include <cstring>

#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_sync.h"
#include "driver/block/kqvo_bio.h"
#include "driver/block/bdev_disk.h"
#include "driver/block/vsu.h"
#include "driver/block/vsu_disk.h"
#include "driver/control/bdev_requests.h"
#include "driver/port/kqvo_le.h"

namespace qvo::driver {

namespace {

// The card's unit table: -19 without a block device, -6 without a table.
int table_of(card_control* card, bdev_instance** inst, vsu_table** table) {
    *inst = bdev_instance_of(&card->pd->nand);
    if (!*inst) return -ENODEV;
    *table = static_cast<vsu_table*>((*inst)->units);
    return *table ? 0 : -ENXIO;
}

std::uint32_t handle_of_id(std::uint32_t id) {
    return id >= vsu_number_base ? id - vsu_number_base : id;
}

// The unit named by the u32 at `at` of the caller's record, referenced.
int unit_at(card_control* card, std::uint64_t user, std::size_t at, vsu** out) {
    bdev_instance* inst = nullptr;
    vsu_table* table = nullptr;
    if (int rc = table_of(card, &inst, &table); rc != 0) return rc;
    std::uint8_t id[4];
    if (control_copy_from_user(id, user + at, sizeof id) != 0) return -EFAULT;
    return vsu_find_by_id(handle_of_id(le_get<std::uint32_t>(id, 0)), out, table);
}

}  // namespace

// Record: +0 identity, +16 length, +24 minimum reserved, +32 maximum
// allowed, +40 sector size, +48 type; out +68 the new unit's number.
int vsu_req_create(card_control* card, std::uint64_t user) {
    bdev_instance* inst = nullptr;
    vsu_table* table = nullptr;
    if (int rc = table_of(card, &inst, &table); rc == -ENODEV) return rc;
    std::uint8_t r[72];
    if (control_copy_from_user(r, user, sizeof r) != 0) return -EFAULT;
    vsu_description d;
    std::memcpy(d.identity, r, 16);
    d.length = le_get<std::uint64_t>(r, 16);
    d.min_reserved = le_get<std::uint64_t>(r, 24);
    d.max_allowed = le_get<std::uint64_t>(r, 32);
    d.sector_size = le_get<std::uint32_t>(r, 40);
    std::memcpy(d.type, r + 48, 16);
    vsu* unit = nullptr;
    if (int rc = vsu_create(table, d, 0, &unit); rc != 0) return rc;
    le_put<std::uint32_t>(r, 68, vsu_handle(unit) + vsu_number_base);
    vsu_put(unit);
    return control_copy_to_user(user, r, sizeof r) != 0 ? -EFAULT : 0;
}

int vsu_req_delete(card_control* card, std::uint64_t user) {
    vsu* unit = nullptr;
    if (int rc = unit_at(card, user, 0, &unit); rc != 0) return rc;
    return vsu_delete(unit);
}

int vsu_req_trim(card_control* card, std::uint64_t user) {
    vsu* unit = nullptr;
    if (int rc = unit_at(card, user, 0, &unit); rc != 0) return rc;
    bdev_instance* inst = bdev_instance_of(&card->pd->nand);
    const int rc = inst && inst->disk ? bdev_trim_sync(inst->disk, unit->base, unit->length,
                                                       KQVO_BIO_TRIM_ALL, true)
                                      : -ENODEV;
    vsu_put(unit);
    return rc;
}

// Record: +0 u32 1 to start, 0 to go on; +8 cursor (in and out); out +4
// the unit's number.
int vsu_req_next(card_control* card, std::uint64_t user) {
    bdev_instance* inst = nullptr;
    vsu_table* table = nullptr;
    if (int rc = table_of(card, &inst, &table); rc != 0) return rc;
    std::uint8_t r[16];
    if (control_copy_from_user(r, user, sizeof r) != 0) return -EFAULT;
    std::uint64_t cursor = le_get<std::uint32_t>(r, 0) == 1 ? 0 : le_get<std::uint64_t>(r, 8);
    vsu* unit = nullptr;
    if (int rc = vsu_next(&cursor, &unit, table); rc != 0) return rc;
    le_put<std::uint32_t>(r, 4, vsu_handle(unit) + vsu_number_base);
    le_put<std::uint64_t>(r, 8, cursor);
    vsu_put(unit);
    return control_copy_to_user(user, r, sizeof r) != 0 ? -EFAULT : 0;
}

namespace {

// The unit named in the record, its disk while it takes requests (-19
// otherwise), and the disk's private request `number` on the caller's
// buffer (-25 when the disk has none).
int unit_disk_request(card_control* card, std::uint64_t user, std::size_t id_at,
                      std::uint32_t number) {
    vsu* unit = nullptr;
    if (int rc = unit_at(card, user, id_at, &unit); rc != 0) return rc == -ENODEV ? -EINVAL : rc;
    bdev_disk* disk = nullptr;
    int rc = vsu_disk_get(unit, &disk);
    if (rc == 0)
        rc = disk->ops && disk->ops->private_request
                 ? disk->ops->private_request(disk, number, reinterpret_cast<void*>(user))
                 : -ENOTTY;
    vsu_put(unit);
    return rc;
}

}  // namespace

int vsu_req_request(card_control* card, std::uint64_t user) {
    return unit_disk_request(card, user, 0, VSU_REQ_EXTENDED);
}

int vsu_req_info(card_control* card, std::uint64_t user) {
    return unit_disk_request(card, user, 4, VSU_REQ_USAGE);
}

}  // namespace qvo::driver
