// Unit descriptors on the media: building a descriptor sector from a unit
// and loading the 64 slots into the table.
#include <cstring>

#include "driver/block/vsu.h"
#include "driver/block/vsu_register.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_print.h"
#include "driver/port/qvo_uuid.h"

namespace qvo::driver {

const vsu_uuid vsu_type_compat = {0x91, 0x7e, 0x7d, 0xbf, 0x06, 0x4b, 0x42, 0x22,
                                  0xa2, 0x6e, 0xf5, 0x7e, 0x21, 0xd7, 0x5a, 0x11};
const vsu_uuid vsu_type_sparse_compat = {0xe8, 0x13, 0xa2, 0x62, 0xbb, 0xfa, 0x44, 0xcc,
                                         0x9a, 0xb0, 0x29, 0x10, 0xf9, 0x85, 0x7a, 0x3c};
const vsu_uuid vsu_type_reserved = {0x67, 0x19, 0x16, 0xda, 0x78, 0xa9, 0x4e, 0xdf,
                                    0x80, 0x57, 0x50, 0x48, 0x05, 0x8b, 0xe0, 0xae};

namespace {

// Descriptor field offsets.
enum : std::size_t {
    D_MAGIC = 0,
    D_VERSION = 4,
    D_SIZE = 8,
    D_SECTOR_SIZE = 16,
    D_NAME = 32,
    D_TYPE = 64,
    D_IDENTITY = 80,
    D_BASE = 96,
    D_LENGTH = 104,
    D_MIN_RESERVED = 112,
    D_MAX_ALLOWED = 120,
    D_MAPPED = 128,
    D_STAMP = 136,
};

}  // namespace

const char* vsu_device_name(const vsu_table* table) {
    return table && table->dev.name ? table->dev.name : "zdv??";
}

bool vsu_type_is_zero(const std::uint8_t* type) {
    static const vsu_uuid zero = {};
    return std::memcmp(type, zero, sizeof(vsu_uuid)) == 0;
}

int vsu_type_kind(const std::uint8_t* type) {
    if (vsu_type_is_zero(type)) return 0;
    if (std::memcmp(type, vsu_type_compat, sizeof(vsu_uuid)) == 0) return 1;
    if (std::memcmp(type, vsu_type_sparse_compat, sizeof(vsu_uuid)) == 0) return 2;
    if (std::memcmp(type, vsu_type_reserved, sizeof(vsu_uuid)) == 0) return 3;
    return -1;
}

void vsu_descriptor_build(const vsu* unit, std::uint8_t* sector, std::uint32_t sector_size) {
    std::memset(sector, 0, sector_size);
    le_put<std::uint32_t>(sector, D_MAGIC, VSU_MAGIC);
    le_put<std::uint32_t>(sector, D_VERSION, VSU_VERSION);
    le_put<std::uint32_t>(sector, D_SIZE, VSU_DESCRIPTOR_BYTES);
    le_put<std::uint32_t>(sector, D_SECTOR_SIZE, unit->sector_size);
    std::memcpy(sector + D_NAME, unit->name, 32);
    if (unit->state != VSU_DELETING) std::memcpy(sector + D_TYPE, unit->type, 16);
    std::memcpy(sector + D_IDENTITY, unit->identity, 16);
    le_put<std::uint64_t>(sector, D_BASE, unit->base);
    le_put<std::uint64_t>(sector, D_LENGTH, unit->length);
    le_put<std::uint64_t>(sector, D_MIN_RESERVED, unit->min_reserved);
    le_put<std::uint64_t>(sector, D_MAX_ALLOWED, unit->max_allowed);
    le_put<std::uint64_t>(sector, D_MAPPED, unit->mapped);
    le_put<std::uint64_t>(sector, D_STAMP, unit->stamp);
}

int vsu_write_descriptor(vsu_table* table, vsu* unit) {
    if (unit->slot == VSU_NO_SLOT || unit->state == VSU_FREE) return 0;
    const std::uint32_t bytes = table->dev.sector_size;
    auto* sector = new (std::nothrow) std::uint8_t[bytes];
    if (!sector) return -ENOMEM;
    vsu_descriptor_build(unit, sector, bytes);
    const int rc = table->dev.ops->write_sector(table->dev.context,
                                                static_cast<std::uint64_t>(unit->slot), sector);
    delete[] sector;
    return rc;
}

namespace {

// Checks one loaded descriptor and turns it into a unit: 1 a unit was
// built, 0 skip the slot, < 0 the load fails.
int unit_from_descriptor(vsu_table* table, std::uint32_t k, const std::uint8_t* d, vsu** out) {
    const char* dev = vsu_device_name(table);
    const std::uint64_t sector = VSU_SLOT_BASE + k;
    if (le_get<std::uint32_t>(d, D_MAGIC) == 0) return 0;
    if (le_get<std::uint32_t>(d, D_MAGIC) != VSU_MAGIC) {
        kqvo_print("%s: Corrupt %s descriptor block %llu: invalid magic.\n", 0, dev, VSU_KIND,
                   static_cast<unsigned long long>(k));
        return -EINVAL;
    }
    const std::uint32_t version = le_get<std::uint32_t>(d, D_VERSION);
    if (version > VSU_VERSION) {
        kqvo_print("%s: %s descriptor too new (%d) for this software.  Attaching read-only.\n", 0,
                   dev, VSU_KIND, static_cast<int>(version));
        table->dev.ops->mark_read_only(table->dev.context);
    } else if (le_get<std::uint32_t>(d, D_SIZE) != VSU_DESCRIPTOR_BYTES) {
        kqvo_print("%s: Corrupt %s descriptor block %llu: invalid size.\n", 0, dev, VSU_KIND,
                   static_cast<unsigned long long>(k));
        return -EINVAL;
    }
    const std::uint8_t* type = d + D_TYPE;
    if (vsu_type_kind(type) < 0) {
        char text[37];
        qvo_uuid_unparse(type, text);
        kqvo_print("%s: Unknown %s type %s in descriptor at %llu\n", 0, dev, VSU_KIND, text,
                   static_cast<unsigned long long>(sector));
        return -EINVAL;
    }
    const std::uint32_t sector_size = le_get<std::uint32_t>(d, D_SECTOR_SIZE);
    if (sector_size != table->dev.sector_size) {
        kqvo_print("%s: Differing %s sector sizes not supported.  %s: %d device: %d.\n", 0, dev,
                   VSU_KIND, VSU_KIND, static_cast<int>(sector_size),
                   static_cast<int>(table->dev.sector_size));
        kqvo_print("%s: Not all %ss may be available.\n", 0, dev, VSU_KIND);
        table->dev.ops->mark_read_only(table->dev.context);
        return 0;
    }
    auto* unit = new (std::nothrow) vsu;
    if (!unit) return -ENOMEM;
    std::memcpy(unit->type, type, 16);
    std::memcpy(unit->identity, d + D_IDENTITY, 16);
    std::memcpy(unit->name, d + D_NAME, 32);
    unit->sector_size = sector_size;
    unit->base = le_get<std::uint64_t>(d, D_BASE);
    unit->length = le_get<std::uint64_t>(d, D_LENGTH);
    unit->min_reserved = le_get<std::uint64_t>(d, D_MIN_RESERVED);
    unit->max_allowed = le_get<std::uint64_t>(d, D_MAX_ALLOWED);
    unit->mapped = le_get<std::uint64_t>(d, D_MAPPED);
    unit->stamp = le_get<std::uint64_t>(d, D_STAMP);
    unit->slot = static_cast<std::int64_t>(sector);
    if (vsu_type_is_zero(type)) {
        unit->state = VSU_FREE;
        unit->min_reserved = 0;
    } else {
        unit->state = VSU_ONLINE;
    }
    *out = unit;
    return 1;
}

}  // namespace

int vsu_load_descriptors(vsu_table* table) {
    const std::uint32_t bytes = table->dev.sector_size;
    auto* sector = new (std::nothrow) std::uint8_t[bytes];
    if (!sector) return -ENOMEM;
    int rc = 0;
    for (std::uint32_t k = 0; k < VSU_SLOTS && rc == 0; ++k) {
        std::memset(sector, 0, bytes);
        rc = table->dev.ops->read_sector(table->dev.context, VSU_SLOT_BASE + k, sector);
        if (rc != 0) break;
        vsu* unit = nullptr;
        rc = unit_from_descriptor(table, k, sector, &unit);
        if (rc <= 0) continue;
        rc = vsu_register(table, unit);
        if (rc != 0) delete unit;
    }
    delete[] sector;
    return rc;
}

}  // namespace qvo::driver
