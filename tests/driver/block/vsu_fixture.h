// A unit table over a real forward map and an in-memory device: sectors
// written through the table land in a byte store and are mapped at the
// next position of a simple log, trims remove mappings as the block path
// would (conditional on the cookie), and any operation can be made to fail.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "driver/block/vsu.h"
#include "driver/ftl/lrbtree_fixture.h"

namespace qvo::driver::test {

class vsu_device_fixture : public lrbtree_device {
public:
    static constexpr std::uint32_t sector = 512;
    static constexpr std::uint64_t shard = 1ull << 17;  // the map's user shard size here
    static constexpr std::uint64_t capacity = 8 * shard;

protected:
    void SetUp() override {
        lrbtree_device::SetUp();
        make_map(capacity);
        ops.read_sector = [](void* c, std::uint64_t lba, std::uint8_t* out) {
            auto* self = static_cast<vsu_device_fixture*>(c);
            if (self->fail_read) return self->fail_read;
            auto it = self->store.find(lba);
            if (it == self->store.end() || !self->mapped_at(lba))
                std::memset(out, 0, sector);
            else
                std::memcpy(out, it->second.data(), sector);
            return 0;
        };
        ops.write_sector = [](void* c, std::uint64_t lba, const std::uint8_t* in) {
            auto* self = static_cast<vsu_device_fixture*>(c);
            if (self->fail_write) return self->fail_write;
            self->store[lba].assign(in, in + sector);
            return self->write(lba, 1, self->position++);
        };
        ops.trim = [](void* c, std::uint64_t lba, std::uint64_t count, std::uint64_t cookie) {
            auto* self = static_cast<vsu_device_fixture*>(c);
            self->trims.push_back({lba, count, cookie});
            if (self->fail_trim) return self->fail_trim;
            return self->trim(lba, count, cookie);
        };
        ops.last_write_position = [](void* c) {
            auto* self = static_cast<vsu_device_fixture*>(c);
            return linear_log::age(self->position ? self->position - 1 : 0);
        };
        ops.oldest_position = [](void* c) { return static_cast<vsu_device_fixture*>(c)->oldest; };
        ops.keeps_stale_units = [](void* c) {
            return static_cast<vsu_device_fixture*>(c)->keep_stale;
        };
        ops.fresh_metadata = [](void*) { return false; };
        ops.mark_read_only = [](void* c) { static_cast<vsu_device_fixture*>(c)->read_only = true; };
        ops.disk_name = [](void*) -> const char* { return "qvoa"; };
        dev.context = this;
        dev.ops = &ops;
        dev.name = "zdv0";
        dev.sector_size = sector;
        dev.capacity = capacity;
        dev.exposed = capacity;
        dev.map = map;
        for (int i = 0; i < 16; ++i) dev.volume_identity[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    void TearDown() override {
        vsu_table_destroy(&table);
        lrbtree_device::TearDown();
    }

    bool mapped_at(std::uint64_t lba) {
        std::uint64_t n = 0;
        return vsu_count_mapped(map, lba, 1, &n) == 0 && n == 1;
    }
    int open() {
        vsu_table_destroy(&table);
        return vsu_table_init(&table, dev);
    }
    // A descriptor sector as a device of another driver version may have left.
    void put_descriptor(std::uint32_t slot, const vsu& unit,
                        void (*edit)(std::uint8_t*) = nullptr) {
        std::vector<std::uint8_t> bytes(sector);
        vsu_descriptor_build(&unit, bytes.data(), sector);
        if (edit) edit(bytes.data());
        ASSERT_EQ(ops.write_sector(this, VSU_SLOT_BASE + slot, bytes.data()), 0);
    }
    static vsu_description describe(const char* name, std::uint64_t base, std::uint64_t length,
                                    std::uint8_t id) {
        vsu_description d;
        std::memcpy(d.type, vsu_type_compat, 16);
        std::memset(d.identity, id, 16);
        std::snprintf(d.name, sizeof(d.name), "%s", name);
        d.base = base;
        d.length = length;
        return d;
    }
    // Creates a unit and drops the caller's reference.
    int create(const vsu_description& d, vsu** out = nullptr) {
        vsu* unit = nullptr;
        const int rc = vsu_create(table, d, 0, &unit);
        if (rc == 0) vsu_put(unit);
        if (out) *out = unit;
        return rc;
    }
    // Removes the compatibility unit so units can be created.
    void empty_table() {
        ASSERT_EQ(open(), 0);
        vsu* compat = nullptr;
        ASSERT_EQ(vsu_find_by_id(0, &compat, table), 0);
        ASSERT_EQ(vsu_delete(compat), 0);
        ASSERT_EQ(table->count, 0);
    }
    std::vector<vsu*> units() {
        std::vector<vsu*> out;
        for (std::int32_t i = 0; i < table->count; ++i) out.push_back(table->entries[i].unit);
        return out;
    }

    struct trim_call {
        std::uint64_t lba, count, cookie;
    };
    vsu_device_ops ops{};
    vsu_device dev;
    vsu_table* table = nullptr;
    std::map<std::uint64_t, std::vector<std::uint8_t>> store;
    std::vector<trim_call> trims;
    std::uint64_t position = 1;
    std::uint64_t oldest = 0;
    bool keep_stale = false;
    bool read_only = false;
    int fail_read = 0, fail_write = 0, fail_trim = 0;
};

}  // namespace qvo::driver::test
