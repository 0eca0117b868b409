// The global list of online units and each table's sorted array.
#include <cstring>

#include "driver/block/vsu.h"
#include "driver/block/vsu_register.h"
#include "driver/port/kinfo.h"
#include "driver/port/qvo_uuid.h"

namespace qvo::driver {

namespace {

// Every registered online unit of every device, ordered by index number.
qvo::kernel::spin_lock global_lock;
vsu* global_head = nullptr;  // guarded by global_lock

bool same_name(const vsu* a, const vsu* b) {
    return std::strncmp(a->name, b->name, sizeof(a->name)) == 0;
}

int global_enter(vsu* unit) {
    global_lock.acquire();
    for (vsu* u = global_head; u; u = u->global_next) {
        if (std::memcmp(u->identity, unit->identity, sizeof(vsu_uuid)) == 0) {
            global_lock.release();
            return -1027;
        }
        if (same_name(u, unit)) {
            global_lock.release();
            return -EEXIST;
        }
    }
    // The smallest index not in use: the first hole in the ordered list.
    std::int32_t index = 0;
    vsu** link = &global_head;
    while (*link && (*link)->index == index) {
        ++index;
        link = &(*link)->global_next;
    }
    unit->index = index;
    unit->global_next = *link;
    *link = unit;
    unit->listed = true;
    global_lock.release();
    return 0;
}

void global_leave(vsu* unit) {
    if (!unit->listed) return;
    global_lock.acquire();
    for (vsu** link = &global_head; *link; link = &(*link)->global_next) {
        if (*link == unit) {
            *link = unit->global_next;
            break;
        }
    }
    unit->listed = false;
    global_lock.release();
}

}  // namespace

int vsu_register(vsu_table* table, vsu* unit) {
    if (unit->state == VSU_ONLINE) {
        if (int rc = global_enter(unit); rc != 0) return rc;
    }
    table->array_lock.acquire();
    if (table->count >= static_cast<std::int32_t>(VSU_SLOTS)) {
        table->array_lock.release();
        global_leave(unit);
        return -ENOSPC;
    }
    table->reserved_total += unit->min_reserved;
    unit->table = table;
    std::int32_t at = table->count;
    for (std::int32_t i = 0; i < table->count; ++i) {
        if (table->entries[i].base > unit->base) {
            at = i;
            break;
        }
    }
    std::memmove(&table->entries[at + 1], &table->entries[at],
                 sizeof(vsu_entry) * static_cast<std::size_t>(table->count - at));
    table->entries[at] = {unit->base, unit};
    ++table->count;
    table->array_lock.release();
    return 0;
}

void vsu_destroy(vsu_table* table, vsu* unit) {
    global_leave(unit);
    table->array_lock.acquire();
    for (std::int32_t i = 0; i < table->count; ++i) {
        if (table->entries[i].unit != unit) continue;
        std::memmove(&table->entries[i], &table->entries[i + 1],
                     sizeof(vsu_entry) * static_cast<std::size_t>(table->count - i - 1));
        --table->count;
        table->reserved_total -= unit->min_reserved;
        break;
    }
    unit->table = nullptr;
    table->array_lock.release();
    vsu_kinfo_remove(unit);
    delete unit;
}

std::uint32_t vsu_handle(const vsu* unit) {
    return unit->slot == VSU_NO_SLOT
               ? 0
               : static_cast<std::uint32_t>(static_cast<std::uint64_t>(unit->slot) - VSU_SLOT_BASE);
}

void vsu_kinfo_add(vsu_table* table, vsu* unit) {
    if (!table->dir || unit->dir) return;
    char text[37];
    qvo_uuid_unparse(unit->identity, text);
    if (kinfo_create_dir(table->dir, text, &unit->dir) != 0) return;
    unit->handle_value = vsu_handle(unit);
    constexpr std::uint32_t u64_kind = 4;
    kinfo_create_value(unit->dir, "phys_usage", u64_kind, 8, 0444, &unit->mapped, nullptr);
    kinfo_create_u32(unit->dir, "handle", &unit->handle_value);
    kinfo_create_value(unit->dir, "logical-base", u64_kind, 8, 0444, &unit->base, nullptr);
    kinfo_create_value(unit->dir, "logical-len", u64_kind, 8, 0444, &unit->length, nullptr);
    kinfo_create_value(unit->dir, "phys_min_reserved_sectors", u64_kind, 8, 0444,
                       &unit->min_reserved, nullptr);
    kinfo_create_value(unit->dir, "phys_max_allowed_sectors", u64_kind, 8, 0444, &unit->max_allowed,
                       nullptr);
}

void vsu_kinfo_remove(vsu* unit) {
    kinfo_destroy_node(&unit->dir);
}

}  // namespace qvo::driver
