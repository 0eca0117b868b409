// Creating and deleting units: placement in the device's address space,
// the reservation of a descriptor slot, and the descriptor writes.
#include <cstdio>
#include <cstring>

#include "driver/block/vsu.h"
#include "driver/block/vsu_register.h"
#include "driver/ftl/lrbtree.h"
#include "driver/ftl/lrbtree_ops.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

// Shard size of the map's user region: units start on its multiples so that
// no shard is shared by two units.
std::uint64_t placement_boundary(const vsu_table* table) {
    return table->dev.map && table->dev.map->user_shard_size ? table->dev.map->user_shard_size : 1;
}

std::uint64_t round_up(std::uint64_t value, std::uint64_t to) {
    return (value + to - 1) / to * to;
}

// Automatic placement: with a desired length of 0 the largest gap, else the
// smallest gap strictly larger than the length; ties keep the earlier gap.
// The gap after the last unit competes like the others.
void place_automatically(const vsu_table* table, std::uint64_t* base, std::uint64_t* length) {
    const std::uint64_t capacity = table->dev.exposed;
    const std::uint64_t boundary = placement_boundary(table);
    std::uint64_t d = 0, best = capacity, largest = 0, chosen = VSU_AUTO_BASE;
    auto consider = [&](std::uint64_t next_base) {
        const std::uint64_t gap = next_base > d ? next_base - d : 0;
        if (*length == 0) {
            if (gap > largest) {
                largest = gap;
                chosen = d;
            }
        } else if (gap > *length && gap < best) {
            best = gap;
            chosen = d;
        }
    };
    for (std::int32_t i = 0; i < table->count; ++i) {
        const vsu* unit = table->entries[i].unit;
        consider(unit->base);
        d = round_up(unit->base + unit->length, boundary);
    }
    consider(capacity);
    if (chosen != VSU_AUTO_BASE) {
        *base = chosen;
        if (*length == 0) *length = largest;
        return;
    }
    *base = std::min(d, capacity);
    if (*length == 0) *length = capacity - *base;
}

// Ranges overlap when they share a sector; a unit may start where another ends.
bool overlaps_a_unit(const vsu_table* table, std::uint64_t base, std::uint64_t length) {
    for (std::int32_t i = 0; i < table->count; ++i) {
        const vsu* unit = table->entries[i].unit;
        if (unit->base < base + length && base < unit->base + unit->length) return true;
    }
    return false;
}

// The first slot without a forward-map record; -28 when all 64 are taken.
int free_slot(vsu_table* table, std::uint64_t* sector) {
    std::uint64_t gap = VSU_SLOT_BASE + VSU_SLOTS;
    lrbtree_visitor visitor;
    visitor.on_empty_range = lrbtree_stop_at_gap_start;
    lrbtree_extent range{VSU_SLOT_BASE, VSU_SLOTS};
    const int rc = lrbtree_walk_range(table->dev.map, &range, &visitor, &gap, 0, VSU_SLOT_BASE,
                                      VSU_SLOT_BASE + VSU_SLOTS);
    if (rc != 0 && rc != -EAGAIN && rc != -ENOENT) return rc;
    if (gap >= VSU_SLOT_BASE + VSU_SLOTS) return -ENOSPC;
    *sector = gap;
    return 0;
}

int reserve_slot(vsu_table* table, std::uint64_t* sector) {
    if (int rc = free_slot(table, sector); rc != 0) return rc;
    lrbtree_range record{*sector, 1, VSU_SLOT_RESERVED, 0, 0};
    return lrbtree_update_ranges(table->dev.map, &record, 1);
}

// A create that fails after taking a slot gives it back, so failed creates
// cannot use up the 64 slots.
void release_slot(vsu_table* table, std::uint64_t sector) {
    table->dev.ops->trim(table->dev.context, sector, 1, VSU_TRIM_ALL);
}

bool type_allowed(const vsu_table* table, int kind) {
    return kind == 1 || (kind == 2 && table->dev.sparse);
}

int check_request(vsu_table* table, const vsu_description& d, std::uint32_t sector_size) {
    if (d.version != 0) return -EOPNOTSUPP;
    const int kind = vsu_type_kind(d.type);
    if (kind <= 0 || sector_size != table->dev.sector_size) return -EINVAL;
    if (!type_allowed(table, kind)) return -EOPNOTSUPP;
    return 0;
}

// Placement, limits and reservation under the table mutex; the unit comes
// back registered with its slot taken.
int build_unit(vsu_table* table, const vsu_description& d, std::uint32_t sector_size, vsu** out) {
    const char* dev = vsu_device_name(table);
    const std::uint64_t capacity = table->dev.exposed;
    const std::uint64_t boundary = placement_boundary(table);
    std::uint64_t base = d.base, length = d.length;
    if (base == VSU_AUTO_BASE) {
        place_automatically(table, &base, &length);
    } else {
        if (base % boundary != 0) {
            kqvo_print(
                "%s: %s range %llu-%llu does not start on required boundary of %llu "
                "sectors.\n",
                0, dev, VSU_KIND, static_cast<unsigned long long>(base),
                static_cast<unsigned long long>(base + length),
                static_cast<unsigned long long>(boundary));
            return -EINVAL;
        }
        if (overlaps_a_unit(table, base, length)) {
            kqvo_print("%s: %s range %llu-%llu overlaps existing %s.\n", 0, dev, VSU_KIND,
                       static_cast<unsigned long long>(base),
                       static_cast<unsigned long long>(base + length), VSU_KIND);
            return -EINVAL;
        }
    }
    if (base > capacity || length == 0 || capacity - base < length) {
        kqvo_print("%s: Unable to allocate LBA space for new %s.\n", 0, dev, VSU_KIND);
        return -EINVAL;
    }
    std::uint64_t min_reserved = d.min_reserved, max_allowed = d.max_allowed;
    if (vsu_type_kind(d.type) == 1) {
        if (min_reserved == 0) min_reserved = length;
        if (max_allowed == 0) max_allowed = length;
    }
    min_reserved = std::min(min_reserved, length);
    max_allowed = std::min(max_allowed, length);
    if (max_allowed < min_reserved) return -EINVAL;
    if (table->dev.capacity < table->reserved_total + min_reserved) {
        kqvo_print(
            "%s: %s would exceed available capacity: (desired: %llu reserved: %llu "
            "total: %llu).\n",
            0, dev, VSU_KIND, static_cast<unsigned long long>(min_reserved),
            static_cast<unsigned long long>(table->reserved_total),
            static_cast<unsigned long long>(table->dev.capacity));
        return -EFBIG;
    }
    std::uint64_t slot = 0;
    if (int rc = reserve_slot(table, &slot); rc != 0) {
        kqvo_print("%s: Unable to reserve mdt for vsu.\n", 0, dev);
        return rc;
    }
    auto* unit = new (std::nothrow) vsu;
    if (!unit) {
        release_slot(table, slot);
        return -ENOMEM;
    }
    unit->slot = static_cast<std::int64_t>(slot);
    std::memcpy(unit->identity, d.identity, 16);
    std::memcpy(unit->type, d.type, 16);
    unit->sector_size = sector_size;
    unit->base = base;
    unit->length = length;
    unit->min_reserved = min_reserved;
    unit->max_allowed = max_allowed;
    if (d.name[0] == '\0')
        std::snprintf(unit->name, sizeof(unit->name), "qvo%uvp%u", table->dev.number,
                      static_cast<unsigned>(slot - VSU_SLOT_BASE));
    else
        std::snprintf(unit->name, sizeof(unit->name), "%.32s", d.name);
    unit->state = VSU_ONLINE;
    if (int rc = vsu_register(table, unit); rc != 0) {
        delete unit;
        release_slot(table, slot);
        return rc;
    }
    *out = unit;
    return 0;
}

// Destroys a unit whose create failed and gives its slot back.
void undo_create(vsu_table* table, vsu* unit) {
    const auto slot = static_cast<std::uint64_t>(unit->slot);
    vsu_destroy(table, unit);
    release_slot(table, slot);
}

}  // namespace

int vsu_create(vsu_table* table, const vsu_description& d, std::uint32_t, vsu** out) {
    if (out) *out = nullptr;
    if (!table) return -ENXIO;
    const std::uint32_t sector_size = d.sector_size ? d.sector_size : table->dev.sector_size;
    if (int rc = check_request(table, d, sector_size); rc != 0) return rc;
    const char* dev = vsu_device_name(table);
    table->mutex.acquire();
    vsu* unit = nullptr;
    int rc = build_unit(table, d, sector_size, &unit);
    if (rc == 0) {
        rc = table->dev.ops->trim(table->dev.context, unit->base, unit->length, VSU_TRIM_ALL);
        if (rc != 0) {
            kqvo_print("%s: Failed to clean %s region.\n", 0, dev, VSU_KIND);
            undo_create(table, unit);
        }
    }
    if (rc == 0) {
        unit->stamp = table->dev.ops->last_write_position(table->dev.context);
        rc = vsu_write_descriptor(table, unit);
        if (rc != 0) {
            kqvo_print("%s: Failed to persist new %s.\n", 0, dev, VSU_KIND);
            undo_create(table, unit);
        }
    }
    if (rc != 0) {
        table->mutex.release();
        return rc;
    }
    unit->refs.fetch_add(1);
    unit->state = VSU_ONLINE;
    table->mutex.release();
    vsu_kinfo_add(table, unit);
    vsu_expose(unit);
    if (out)
        *out = unit;
    else
        vsu_put(unit);
    return 0;
}

int vsu_delete(vsu* unit) {
    vsu_table* table = unit ? unit->table : nullptr;
    if (!table) return -ENXIO;
    table->mutex.acquire();
    vsu_put(unit);
    if (int rc = vsu_unexpose(unit, VSU_STOP_REMOVE); rc != 0) {
        kqvo_print("%s: Unable to offline %s prior to deletion. Error %d.\n", 0, unit->name,
                   VSU_KIND, rc);
        table->mutex.release();
        return rc;
    }
    if (unit->state != VSU_ONLINE) {
        table->mutex.release();
        return -ENOENT;
    }
    vsu_kinfo_remove(unit);
    unit->state = VSU_DELETING;
    table->mutex.release();

    int rc = table->dev.ops->trim(table->dev.context, unit->base, unit->length, VSU_TRIM_ALL);
    if (rc != 0) return rc;
    if (unit->slot != VSU_NO_SLOT && !table->dev.persistent_trim) {
        rc = vsu_write_descriptor(table, unit);
        if (rc != 0) return rc;
        unit->state = VSU_FREE;
    }
    table->mutex.acquire();
    const std::int64_t slot = unit->slot;
    vsu_destroy(table, unit);
    if (slot != VSU_NO_SLOT)
        rc = table->dev.ops->trim(table->dev.context, static_cast<std::uint64_t>(slot), 1,
                                  VSU_TRIM_ALL);
    table->mutex.release();
    return rc;
}

}  // namespace qvo::driver
