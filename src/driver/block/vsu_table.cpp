// A device's unit table at attach and detach: loading it, the compatibility
// unit of a device without units, the clean-up of stale mappings, and the
// teardown that writes every descriptor again.
#include <cstdio>
#include <cstring>

#include "driver/block/vsu.h"
#include "driver/block/vsu_register.h"
#include "driver/ftl/lrbtree.h"
#include "driver/ftl/lrbtree_ops.h"
#include "driver/port/kinfo.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

constexpr std::uint64_t count_piece = 0x2000000;

int add_mapped(lrbtree_extent* range, void* user, std::uint64_t, lrbtree_run_view*) {
    *static_cast<std::uint64_t*>(user) += range->length;
    return 0;
}

int create_compat_unit(vsu_table* table) {
    const vsu_device& dev = table->dev;
    const char* disk = dev.ops->disk_name ? dev.ops->disk_name(dev.context) : nullptr;
    if (!disk) disk = "qvo?";
    kqvo_print("%s: Device has no %ss.  Creating compatibility %s %s.\n", 0, vsu_device_name(table),
               VSU_KIND, VSU_KIND, disk);
    auto* unit = new (std::nothrow) vsu;
    if (!unit) return -ENOMEM;
    std::snprintf(unit->name, sizeof(unit->name), "%s", disk);
    std::memcpy(unit->type, dev.sparse ? vsu_type_sparse_compat : vsu_type_compat, 16);
    std::memcpy(unit->identity, dev.volume_identity, 16);
    unit->sector_size = dev.sector_size;
    unit->base = 0;
    unit->length = dev.exposed;
    unit->min_reserved = unit->max_allowed = dev.capacity;
    std::uint64_t all = 0, system = 0;
    if (dev.map) {
        const std::int64_t mapped = lrbtree_header_get(dev.map, LRBH_MAPPED_SECTORS);
        all = mapped > 0 ? static_cast<std::uint64_t>(mapped) : 0;
        vsu_count_mapped(dev.map, VSU_SYSTEM_REGION, VSU_SYSTEM_REGION_END - VSU_SYSTEM_REGION,
                         &system);
    }
    unit->mapped = all > system ? all - system : 0;
    unit->state = VSU_ONLINE;
    if (int rc = vsu_register(table, unit); rc != 0) {
        delete unit;
        return rc;
    }
    return 0;
}

int trim(vsu_table* table, std::uint64_t lba, std::uint64_t count, std::uint64_t cookie) {
    return table->dev.ops->trim(table->dev.context, lba, count, cookie);
}

// Removes what lies between units and, in units created after the oldest
// block of the log, what is older than the unit; recounts every unit.
int vsu_table_clean(vsu_table* table) {
    const std::uint64_t oldest = table->dev.ops->oldest_position(table->dev.context);
    std::uint64_t end = 0;
    for (std::int32_t i = 0; i < table->count; ++i) {
        vsu* unit = table->entries[i].unit;
        if (!table->dev.persistent_trim) {
            if (unit->base > end) {
                if (int rc = trim(table, end, unit->base - end, VSU_TRIM_ALL); rc != 0) return rc;
            }
            if (unit->state == VSU_ONLINE && static_cast<std::int64_t>(unit->stamp - oldest) > 0) {
                if (int rc = trim(table, unit->base, unit->length, unit->stamp); rc != 0) return rc;
            }
        }
        if (unit->state == VSU_ONLINE) {
            std::uint64_t mapped = 0;
            const int rc = vsu_count_mapped(table->dev.map, unit->base, unit->length, &mapped);
            if (rc < 0 && rc != -ENOENT) return rc;
            table->array_lock.acquire();
            unit->mapped = mapped;
            table->array_lock.release();
        }
        end = unit->base + unit->length;
    }
    if (!table->dev.persistent_trim && end < table->dev.exposed)
        return trim(table, end, table->dev.exposed - end, VSU_TRIM_ALL);
    return 0;
}

void free_table(vsu_table* table) {
    kinfo_destroy_node(&table->dir);
    delete table;
}

}  // namespace

int vsu_count_mapped(lrbtree* map, std::uint64_t start, std::uint64_t length, std::uint64_t* out) {
    *out = 0;
    if (!map) return -ENOENT;
    lrbtree_visitor visitor;
    visitor.on_data_range = add_mapped;
    for (std::uint64_t at = start; at - start < length;) {
        const std::uint64_t n = std::min(count_piece, length - (at - start));
        lrbtree_extent range{at, n};
        const int rc = lrbtree_walk_range(map, &range, &visitor, out, 0, at, at + n);
        if (rc != 0 && rc != -ENOENT) {
            *out = 0;
            return rc;
        }
        at += n;
    }
    return *out == 0 ? -ENOENT : 0;
}

int vsu_table_init(vsu_table** out, const vsu_device& device) {
    *out = nullptr;
    auto* table = new (std::nothrow) vsu_table;
    if (!table) return -ENOMEM;
    table->dev = device;
    if (device.block_dir) kinfo_create_dir(device.block_dir, "VP", &table->dir);
    table->mutex.acquire();
    int rc = vsu_load_descriptors(table);
    if (rc == 0 && !device.ops->keeps_stale_units(device.context)) {
        for (std::int32_t i = table->count - 1; i >= 0; --i) {
            if (table->entries[i].unit->state == VSU_FREE)
                vsu_destroy(table, table->entries[i].unit);
        }
    }
    if (rc == 0 && table->count == 0) rc = create_compat_unit(table);
    table->mutex.release();
    const bool fresh = device.ops->fresh_metadata(device.context);
    if (rc == 0 && !fresh) rc = vsu_table_clean(table);
    if (rc != 0) {
        vsu_table* doomed = table;
        vsu_table_destroy(&doomed);
        return rc;
    }
    for (std::int32_t i = 0; i < table->count; ++i) {
        if (table->entries[i].unit->state == VSU_ONLINE)
            vsu_kinfo_add(table, table->entries[i].unit);
    }
    *out = table;
    return 0;
}

int vsu_table_destroy(vsu_table** slot) {
    vsu_table* table = *slot;
    if (!table) return 0;
    *slot = nullptr;
    int first = 0;
    table->mutex.acquire();
    for (std::int32_t i = 0; i < table->count; ++i) {
        const int rc = vsu_write_descriptor(table, table->entries[i].unit);
        if (rc != 0 && first == 0) first = rc;
    }
    while (table->count > 0) vsu_destroy(table, table->entries[table->count - 1].unit);
    table->mutex.release();
    free_table(table);
    return first;
}

}  // namespace qvo::driver
