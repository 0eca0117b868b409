#include "driver/block/vsu_disk.h"

#include <cerrno>
#include <cstring>

#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/vsu.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_user_span.h"

namespace qvo::driver {

namespace {

vsu* unit_of(void* owner) {
    return static_cast<vsu*>(owner);
}

int hook_get(void* unit) {
    return vsu_get(unit_of(unit));
}
void hook_put(void* unit) {
    vsu_put(unit_of(unit));
}
const std::uint8_t* hook_identity(void* unit) {
    return unit_of(unit)->identity;
}
bool hook_has_type(void* unit, const std::uint8_t* type) {
    return std::memcmp(unit_of(unit)->type, type, sizeof(vsu_uuid)) == 0;
}

const bdev_unit_hooks unit_hooks = {hook_get, hook_put, vsu_disk_request, hook_identity,
                                    hook_has_type};

// More mapped than the unit may hold: its writes are refused.
bool over_quota(bdev_disk* disk) {
    vsu* unit = unit_of(disk->owner);
    vsu_table* table = unit->table;
    if (!table) return false;
    table->array_lock.acquire();
    const bool over = unit->mapped > unit->max_allowed;
    table->array_lock.release();
    return over;
}

// The unit's record, or -19 once it left its device.
int usage(vsu* unit, std::uint64_t user) {
    std::uint8_t r[VSU_USAGE_BYTES];
    if (control_copy_from_user(r, user, sizeof r) != 0) return -EFAULT;
    if (le_get<std::uint32_t>(r, 0) != 1) return -EINVAL;
    vsu_table* table = unit->table;
    if (!table) return -ENODEV;
    table->array_lock.acquire();
    le_put<std::uint64_t>(r, 8, unit->mapped);
    table->array_lock.release();
    le_put<std::uint64_t>(r, 24, unit->length);
    le_put<std::uint64_t>(r, 32, unit->min_reserved);
    le_put<std::uint64_t>(r, 40, unit->max_allowed);
    return control_copy_to_user(user, r, sizeof r) != 0 ? -EFAULT : 0;
}

int extended(bdev_disk* disk, vsu* unit, std::uint64_t user) {
    if (!unit->table) return -ENODEV;
    std::uint8_t r[VSU_EXTENDED_BYTES];
    if (control_copy_from_user(r, user, sizeof r) != 0) return -EFAULT;
    vsu_description d;
    vsu_info(unit, &d);
    std::memcpy(r + 8, d.type, 16);
    std::memcpy(r + 24, d.identity, 16);
    le_put<std::uint64_t>(r, 40, d.length);
    le_put<std::uint32_t>(r, 48, d.sector_size);
    std::memset(r + 56, 0, 2 * 33);
    std::memcpy(r + 56, d.name, 32);
    std::memcpy(r + 89, d.disk_name, 32);
    const std::uint32_t kind = disk->iface ? disk->iface->type : 0;
    le_put<std::uint32_t>(r, 124, kind == 1 || kind == 2 ? kind : 0);
    le_put<std::uint64_t>(r, 128, d.min_reserved);
    le_put<std::uint64_t>(r, 136, d.max_allowed);
    le_put<std::uint64_t>(r, 144, d.base);
    return control_copy_to_user(user, r, sizeof r) != 0 ? -EFAULT : 0;
}

}  // namespace

int vsu_disk_create(void* device, vsu* unit, bdev_disk** out) {
    if (unit->disk) return -EEXIST;
    auto* inst = static_cast<bdev_instance*>(device);
    if (!inst->disk) return -ENODEV;
    bdev_unit_view view{unit->name,        unit,
                        unit->base,        unit->length,
                        unit->sector_size, static_cast<std::int32_t>(vsu_handle(unit)),
                        unit->index,       unit->dir,
                        over_quota,        &unit_hooks};
    return bdev_unit_disk_create(inst->disk, view, out);
}

int vsu_disk_present(void*, bdev_disk* disk) {
    return bdev_disk_expose(disk);
}

int vsu_disk_stop(void*, bdev_disk* disk, std::uint32_t flags) {
    return bdev_disk_stop(disk, flags);
}

void vsu_disk_free(void*, bdev_disk* disk) {
    bdev_unit_disk_destroy(disk);
}

int vsu_disk_check(bdev_disk* disk) {
    return disk->iface_state.load() & BDEV_DISK_REGISTERED ? 0 : -ENODEV;
}

const char* vsu_disk_exposed_name(bdev_disk* disk) {
    return disk->iface_state.load() & BDEV_DISK_EXPOSED ? disk->exposed_name : nullptr;
}

void vsu_disk_notify(bdev_disk* disk, int event) {
    if (disk->iface && disk->iface->unit_event) disk->iface->unit_event(disk, event);
}

int vsu_disk_request(bdev_disk* disk, std::uint32_t number, void* argument) {
    const auto user = reinterpret_cast<std::uintptr_t>(argument);
    vsu* unit = unit_of(disk->owner);
    if (number == VSU_REQ_USAGE) return usage(unit, user);
    if (number == VSU_REQ_EXTENDED) return extended(disk, unit, user);
    return -ENOTTY;
}

}  // namespace qvo::driver
