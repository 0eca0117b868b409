// Using units: references and their draining, lookup and iteration,
// presenting units as disks, and the mapped-sector accounting and checks of
// the block path.
#include <cstring>

#include "driver/block/vsu.h"
#include "driver/block/vsu_register.h"
#include "driver/port/kqvo_print.h"
#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

namespace {

// Woken when a going-away unit's last reference is dropped.
kqvo_wait_queue drain_waiters;

// The unit at array position i with a reference taken, when it is online
// and not going away. REQUIRES: table->array_lock held.
bool take_if_usable(vsu* unit) {
    if (unit->state != VSU_ONLINE || (unit->flags.load() & VSU_GOING_AWAY)) return false;
    unit->refs.fetch_add(1);
    return true;
}

}  // namespace

int vsu_get(vsu* unit) {
    vsu_table* table = unit->table;
    table->array_lock.acquire();
    const bool going = unit->flags.load() & VSU_GOING_AWAY;
    if (!going) unit->refs.fetch_add(1);
    table->array_lock.release();
    return going ? -ENXIO : 0;
}

void vsu_put(vsu* unit) {
    vsu_table* table = unit->table;
    table->array_lock.acquire();
    if (unit->refs.fetch_sub(1) == 1 && (unit->flags.load() & VSU_GOING_AWAY))
        kqvo_cv_broadcast(&drain_waiters);
    table->array_lock.release();
}

void vsu_drain(vsu* unit) {
    vsu_table* table = unit->table;
    table->array_lock.acquire();
    unit->flags.fetch_or(VSU_GOING_AWAY);
    while (unit->refs.load() > 0)
        kqvo_cv_timedwait(&drain_waiters, &table->array_lock, KQVO_WAIT_FOREVER, false);
    table->array_lock.release();
}

int vsu_find_by_id(std::uint32_t handle, vsu** out, vsu_table* table) {
    *out = nullptr;
    table->array_lock.acquire();
    for (std::int32_t i = 0; i < table->count; ++i) {
        vsu* unit = table->entries[i].unit;
        if (vsu_handle(unit) == handle && take_if_usable(unit)) {
            *out = unit;
            break;
        }
    }
    table->array_lock.release();
    return *out ? 0 : -ENOENT;
}

int vsu_next(std::uint64_t* cursor, vsu** out, vsu_table* table) {
    *out = nullptr;
    if (*cursor == VSU_CURSOR_END) return -ENOENT;
    table->array_lock.acquire();
    for (std::int32_t i = 0; i < table->count; ++i) {
        vsu* unit = table->entries[i].unit;
        if (unit->base >= *cursor && take_if_usable(unit)) {
            *out = unit;
            *cursor = unit->base + unit->length;
            break;
        }
    }
    table->array_lock.release();
    if (!*out) *cursor = VSU_CURSOR_END;
    return *out ? 0 : -ENOENT;
}

void vsu_info(const vsu* unit, vsu_description* out) {
    *out = vsu_description{};
    out->version = 0;
    std::memcpy(out->identity, unit->identity, 16);
    std::memcpy(out->type, unit->type, 16);
    out->sector_size = unit->sector_size;
    out->base = unit->base;
    out->length = unit->length;
    out->min_reserved = unit->min_reserved;
    out->max_allowed = unit->max_allowed;
    std::memcpy(out->name, unit->name, sizeof(out->name) - 1);
    const vsu_device_ops* ops = unit->table ? unit->table->dev.ops : nullptr;
    if (unit->disk && ops && ops->unit_disk_name) {
        const char* name = ops->unit_disk_name(unit->disk);
        if (name) std::strncpy(out->disk_name, name, sizeof(out->disk_name) - 1);
    }
}

int vsu_expose(vsu* unit) {
    vsu_table* table = unit->table;
    const vsu_device& dev = table->dev;
    if (!dev.ops->disk_create) return 0;
    unit->mutex.acquire();
    int rc = 0;
    if (!unit->disk) {
        rc = dev.ops->disk_create(dev.context, unit, &unit->disk);
        if (rc != 0) {
            kqvo_print("%s: Unable to export %s %s block device.\n", 0, vsu_device_name(table),
                       VSU_KIND, unit->name);
            unit->disk = nullptr;
            unit->mutex.release();
            return rc;
        }
        if (dev.expose_units && dev.ops->disk_present) {
            rc = dev.ops->disk_present(dev.context, unit->disk);
            kqvo_print(
                "%s: Exposing Virtual Partition %s of size %llu bytes with %llu sectors of "
                "%d bytes (%llu mapped).\n",
                0, vsu_device_name(table), unit->name,
                static_cast<unsigned long long>(unit->length * unit->sector_size),
                static_cast<unsigned long long>(unit->length), static_cast<int>(unit->sector_size),
                static_cast<unsigned long long>(unit->mapped));
        }
        unit->flags.fetch_or(VSU_HAS_DISK);
    }
    unit->mutex.release();
    return rc;
}

int vsu_unexpose(vsu* unit, std::uint32_t flags) {
    vsu_table* table = unit->table;
    const vsu_device& dev = table->dev;
    unit->mutex.acquire();
    if (unit->disk) {
        if (!(flags & VSU_STOP_NO_DRAIN)) vsu_drain(unit);
        if (dev.ops->disk_stop) {
            if (int rc = dev.ops->disk_stop(dev.context, unit->disk, flags); rc != 0) {
                unit->mutex.release();
                return rc;
            }
        }
        if (dev.ops->disk_free) dev.ops->disk_free(dev.context, unit->disk);
        unit->disk = nullptr;
        unit->flags.fetch_and(~VSU_HAS_DISK);
    }
    unit->mutex.release();
    return 0;
}

int vsu_expose_all(vsu_table* table) {
    int last = 0;
    table->mutex.acquire();
    for (std::int32_t i = 0; i < table->count; ++i) {
        vsu* unit = table->entries[i].unit;
        if (unit->state != VSU_ONLINE) continue;
        if (int rc = vsu_expose(unit); rc != 0) last = rc;
    }
    table->mutex.release();
    return last;
}

int vsu_unexpose_all(vsu_table* table, bool remove, bool variant) {
    if (!table) return 0;
    const std::uint32_t flags =
        VSU_STOP_NO_DRAIN | (remove ? VSU_STOP_REMOVE : 0) | (variant ? VSU_STOP_VARIANT : 0);
    int last = 0;
    table->mutex.acquire();
    for (std::int32_t i = 0; i < table->count; ++i) {
        vsu* unit = table->entries[i].unit;
        if (unit->state != VSU_ONLINE) continue;
        if (int rc = vsu_unexpose(unit, flags); rc != 0) last = rc;
    }
    table->mutex.release();
    return last;
}

void vsu_notify_all(vsu_table* table, int event) {
    if (!table || !table->dev.ops->disk_notify) return;
    table->mutex.acquire();
    for (std::int32_t i = 0; i < table->count; ++i) {
        vsu* unit = table->entries[i].unit;
        if (unit->disk) table->dev.ops->disk_notify(unit->disk, event);
    }
    table->mutex.release();
}

int vsu_disk_get(vsu* unit, bdev_disk** out) {
    *out = nullptr;
    vsu_table* table = unit->table;
    if (!table || !unit->disk || !(unit->flags.load() & VSU_HAS_DISK)) return -ENODEV;
    if (table->dev.ops->disk_check && table->dev.ops->disk_check(unit->disk) != 0) return -ENODEV;
    *out = unit->disk;
    return 0;
}

int vsu_account_range(vsu_table* table, std::uint64_t lba, std::uint64_t count,
                      std::int64_t delta) {
    if (!table) return 0;
    int rc = 0;
    table->array_lock.acquire();
    for (std::int32_t i = 0; i < table->count; ++i) {
        vsu* unit = table->entries[i].unit;
        if (unit->base + unit->length <= lba) continue;
        if (unit->state != VSU_ONLINE) break;
        if (lba < unit->base || lba + count > unit->base + unit->length) {
            rc = -EINVAL;
            break;
        }
        if (delta < 0 && unit->mapped < static_cast<std::uint64_t>(-delta))
            unit->mapped = 0;
        else
            unit->mapped += static_cast<std::uint64_t>(delta);
        break;
    }
    table->array_lock.release();
    return rc;
}

int vsu_check_io(const vsu* unit, std::uint64_t lba, std::uint64_t count, bool write) {
    if (write && count > 0 && unit->mapped > unit->max_allowed) return -EDQUOT;
    if (lba > unit->length || count > unit->length - lba) return -EIO;
    return 0;
}

}  // namespace qvo::driver
