// Virtual storage units: loading descriptors, the compatibility unit,
// create and delete with placement and slots, the clean-up at attach,
// references, and the block path's accounting and checks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driver/block/vsu_fixture.h"
#include "driver/block/vsu_register.h"
#include "platform/kernel/event_trace.h"

namespace qvo::driver::test {
namespace {

constexpr std::uint64_t shard = vsu_device_fixture::shard;

using vsu_load = vsu_device_fixture;

TEST_F(vsu_load, a_device_without_descriptors_gets_one_compatibility_unit) {
    ASSERT_EQ(write(100, 50, 10), 0);
    ASSERT_EQ(write(VSU_SYSTEM_REGION + 5, 7, 90), 0);  // hidden data is not the unit's
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(table->count, 1);
    vsu* unit = nullptr;
    ASSERT_EQ(vsu_find_by_id(0, &unit, table), 0);
    EXPECT_EQ(unit->base, 0u);
    EXPECT_EQ(unit->length, capacity);
    EXPECT_EQ(unit->slot, VSU_NO_SLOT);
    EXPECT_EQ(unit->mapped, 50u);
    EXPECT_EQ(std::memcmp(unit->identity, dev.volume_identity, 16), 0);
    EXPECT_EQ(vsu_type_kind(unit->type), 1);
    EXPECT_STREQ(unit->name, "qvoa");
    EXPECT_TRUE(logged("Device has no Virtual Partitions.  Creating compatibility"));
    vsu_put(unit);
}

TEST_F(vsu_load, a_sparse_device_gets_the_sparse_type_over_its_logical_capacity) {
    dev.sparse = true;
    dev.exposed = capacity / 2;
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(table->entries[0].unit->length, capacity / 2);
    EXPECT_EQ(vsu_type_kind(table->entries[0].unit->type), 2);
}

struct descriptor_case {
    const char* what;
    void (*edit)(std::uint8_t*);
    int result;
    bool read_only;
    int units;
    const char* message;
};

void PrintTo(const descriptor_case& c, std::ostream* os) {
    *os << c.what;
}

class vsu_descriptor : public vsu_device_fixture,
                       public ::testing::WithParamInterface<descriptor_case> {};

TEST_P(vsu_descriptor, is_checked_when_loaded) {
    const descriptor_case& c = GetParam();
    vsu unit;
    std::memcpy(unit.type, vsu_type_compat, 16);
    std::memset(unit.identity, 7, 16);
    std::strcpy(unit.name, "stored");
    unit.sector_size = sector;
    unit.base = shard;
    unit.length = shard;
    unit.state = VSU_ONLINE;
    put_descriptor(3, unit, c.edit);
    EXPECT_EQ(open(), c.result) << c.what;
    EXPECT_EQ(read_only, c.read_only) << c.what;
    if (c.result == 0) {
        EXPECT_EQ(table->count, c.units) << c.what;
    }
    if (c.message) {
        EXPECT_TRUE(logged(c.message)) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, vsu_descriptor,
    ::testing::Values(
        descriptor_case{"valid", nullptr, 0, false, 1, nullptr},
        descriptor_case{"version 3", [](std::uint8_t* d) { d[4] = 3; }, 0, true, 1,
                        "descriptor too new (3) for this software.  Attaching read-only."},
        descriptor_case{"size 128", [](std::uint8_t* d) { d[8] = 128; }, -EINVAL, false, 0,
                        "Corrupt Virtual Partition descriptor block 3: invalid size."},
        descriptor_case{"bad magic", [](std::uint8_t* d) { d[0] ^= 1; }, -EINVAL, false, 0,
                        "invalid magic."},
        descriptor_case{"unknown type", [](std::uint8_t* d) { d[64] ^= 0xFF; }, -EINVAL, false, 0,
                        "Unknown Virtual Partition type"},
        descriptor_case{"reserved type",
                        [](std::uint8_t* d) { std::memcpy(d + 64, vsu_type_reserved, 16); }, 0,
                        false, 1, nullptr},
        descriptor_case{"4096-byte unit sectors",
                        [](std::uint8_t* d) {
                            d[16] = 0;
                            d[17] = 0x10;
                        },
                        0, true, 1, "Differing Virtual Partition sector sizes not supported."}),
    [](const auto& test) {
        std::string name = test.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

using vsu_lifecycle = vsu_device_fixture;

TEST_F(vsu_lifecycle, a_created_unit_is_found_again_at_the_next_attach) {
    ASSERT_NO_FATAL_FAILURE(empty_table());
    vsu_description d = describe("", 2 * shard, shard, 0x11);
    d.min_reserved = 10;
    d.max_allowed = 100;
    vsu* unit = nullptr;
    ASSERT_EQ(create(d, &unit), 0);
    EXPECT_STREQ(unit->name, "qvo0vp0");
    EXPECT_EQ(unit->min_reserved, 10u);
    EXPECT_EQ(unit->max_allowed, 100u);
    ASSERT_EQ(write(2 * shard + 10, 30, 500), 0);  // data written after the unit was made
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(table->count, 1);
    vsu* found = table->entries[0].unit;
    EXPECT_STREQ(found->name, "qvo0vp0");
    EXPECT_EQ(found->base, 2 * shard);
    EXPECT_EQ(found->length, shard);
    EXPECT_EQ(found->max_allowed, 100u);
    EXPECT_EQ(found->mapped, 30u) << "the clean-up keeps data written since the unit's creation";
    EXPECT_EQ(vsu_handle(found), 0u);
}

TEST_F(vsu_lifecycle, attach_removes_only_mappings_older_than_a_unit_and_those_between_units) {
    ASSERT_EQ(write(2 * shard + 1, 4, 5), 0);  // stale data from before the unit
    ASSERT_EQ(write(7 * shard, 8, 6), 0);      // data outside every unit
    position = 3000;                           // later blocks of the log
    ASSERT_NO_FATAL_FAILURE(empty_table());
    // The unit's create trims its range; put the stale run back as if an
    // old checkpoint still held it.
    ASSERT_EQ(create(describe("u", 2 * shard, shard, 1)), 0);
    ASSERT_EQ(write(2 * shard + 1, 4, 5), 0);
    ASSERT_EQ(write(7 * shard, 8, 6), 0);
    ASSERT_EQ(write(2 * shard + 100, 2, 4000), 0);
    oldest = linear_log::age(1000);  // the unit is newer than the oldest block
    ASSERT_EQ(open(), 0);
    EXPECT_FALSE(mapped_at(2 * shard + 1)) << "older than the unit";
    EXPECT_TRUE(mapped_at(2 * shard + 100)) << "written since the unit was made";
    EXPECT_FALSE(mapped_at(7 * shard)) << "between units";
    EXPECT_EQ(table->entries[0].unit->mapped, 2u);
}

TEST_F(vsu_lifecycle, a_deleted_unit_leaves_a_free_descriptor_that_attach_drops) {
    ASSERT_NO_FATAL_FAILURE(empty_table());
    vsu* unit = nullptr;
    ASSERT_EQ(create(describe("gone", 0, shard, 2), &unit), 0);
    ASSERT_EQ(write(10, 5, 700), 0);
    ASSERT_EQ(vsu_find_by_id(0, &unit, table), 0);
    ASSERT_EQ(vsu_delete(unit), 0);
    EXPECT_FALSE(mapped_at(10)) << "the unit's range is trimmed";
    EXPECT_FALSE(mapped_at(VSU_SLOT_BASE)) << "the slot is given back";
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(table->count, 1);
    EXPECT_EQ(table->entries[0].unit->slot, VSU_NO_SLOT) << "only the compatibility unit";
}

TEST_F(vsu_lifecycle, a_read_only_device_keeps_free_descriptors) {
    vsu unit;
    std::strcpy(unit.name, "free");
    unit.sector_size = sector;
    unit.length = shard;
    unit.state = VSU_ONLINE;  // built as online, type left zero: a deleted descriptor
    put_descriptor(0, unit);
    keep_stale = true;
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(table->count, 1);
    EXPECT_EQ(table->entries[0].unit->state, VSU_FREE);
}

struct placement_case {
    const char* what;
    std::uint64_t base, length;
    int result;
    std::uint64_t placed_base, placed_length;
};

void PrintTo(const placement_case& c, std::ostream* os) {
    *os << c.what;
}

class vsu_placement : public vsu_device_fixture,
                      public ::testing::WithParamInterface<placement_case> {};

// Units at [0, 1) and [2, 3) and [6, 7) shards: gaps of 1 shard at 1 and 3
// shards at 3, and 1 shard after the last.
TEST_P(vsu_placement, follows_the_rules) {
    const placement_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(empty_table());
    ASSERT_EQ(create(describe("a", 0, shard, 1)), 0);
    ASSERT_EQ(create(describe("b", 2 * shard, shard, 2)), 0);
    ASSERT_EQ(create(describe("c", 6 * shard, shard, 3)), 0);
    vsu* unit = nullptr;
    EXPECT_EQ(create(describe("new", c.base, c.length, 9), &unit), c.result) << c.what;
    if (c.result != 0) return;
    EXPECT_EQ(unit->base, c.placed_base) << c.what;
    EXPECT_EQ(unit->length, c.placed_length) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    cases, vsu_placement,
    ::testing::Values(
        placement_case{"directly after a unit", shard, shard, 0, shard, shard},
        placement_case{"directly before a unit", 5 * shard, shard, 0, 5 * shard, shard},
        placement_case{"overlapping by one sector", shard, shard + 1, -EINVAL, 0, 0},
        placement_case{"off the shard boundary", shard + 1, 10, -EINVAL, 0, 0},
        placement_case{"past the capacity", 7 * shard, 2 * shard, -EINVAL, 0, 0},
        placement_case{"of length zero", 3 * shard, 0, -EINVAL, 0, 0},
        placement_case{"automatic, largest gap", VSU_AUTO_BASE, 0, 0, 3 * shard, 3 * shard},
        placement_case{"automatic, smallest gap that is larger", VSU_AUTO_BASE, shard / 2, 0, shard,
                       shard / 2},
        placement_case{"automatic, only the large gap fits", VSU_AUTO_BASE, shard + 1, 0, 3 * shard,
                       shard + 1}),
    [](const auto& test) {
        std::string name = test.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

using vsu_create_errors = vsu_device_fixture;

TEST_F(vsu_create_errors, are_refused_before_anything_is_written) {
    ASSERT_NO_FATAL_FAILURE(empty_table());
    vsu_description d = describe("x", 0, shard, 1);
    d.version = 1;
    EXPECT_EQ(create(d), -EOPNOTSUPP);
    d = describe("x", 0, shard, 1);
    std::memcpy(d.type, vsu_type_reserved, 16);
    EXPECT_EQ(create(d), -EOPNOTSUPP);
    std::memcpy(d.type, vsu_type_sparse_compat, 16);
    EXPECT_EQ(create(d), -EOPNOTSUPP) << "sparse type on a device that is not sparse";
    d = describe("x", 0, shard, 1);
    d.sector_size = 4096;
    EXPECT_EQ(create(d), -EINVAL);
    d = describe("x", 0, shard, 1);
    d.min_reserved = 10;
    d.max_allowed = 5;
    EXPECT_EQ(create(d), -EINVAL);
    EXPECT_EQ(create(vsu_description{}), -EINVAL) << "a zero type";
    EXPECT_TRUE(store.empty());
}

TEST_F(vsu_create_errors, reservations_beyond_the_capacity_fail_with_efbig) {
    dev.exposed = capacity;
    dev.capacity = shard + shard / 2;
    ASSERT_NO_FATAL_FAILURE(empty_table());
    ASSERT_EQ(create(describe("a", 0, shard, 1)), 0);
    EXPECT_EQ(create(describe("b", shard, shard, 2)), -EFBIG);
    EXPECT_TRUE(logged("would exceed available capacity"));
}

TEST_F(vsu_create_errors, a_name_used_on_another_device_is_refused) {
    vsu_table* other = nullptr;
    ASSERT_NO_FATAL_FAILURE(empty_table());
    ASSERT_EQ(create(describe("shared", 0, shard, 1)), 0);
    std::swap(other, table);
    ASSERT_EQ(trim(VSU_SLOT_BASE, VSU_SLOTS), 0);  // the second device has no descriptors
    ASSERT_NO_FATAL_FAILURE(empty_table());
    EXPECT_EQ(create(describe("shared", 0, shard, 2)), -EEXIST);
    EXPECT_EQ(create(describe("other", 0, shard, 1)), -1027) << "same identity";
    EXPECT_EQ(create(describe("other", 0, shard, 3)), 0);
    vsu_table_destroy(&other);
}

TEST_F(vsu_create_errors, a_full_slot_table_fails_with_enospc) {
    ASSERT_NO_FATAL_FAILURE(empty_table());
    for (std::uint32_t k = 0; k < VSU_SLOTS; ++k)
        ASSERT_EQ(write(VSU_SLOT_BASE + k, 1, 9000 + k), 0);
    EXPECT_EQ(create(describe("late", 0, shard, 1)), -ENOSPC);
    EXPECT_TRUE(logged("Unable to reserve mdt for vsu."));
}

TEST_F(vsu_create_errors, a_failed_create_gives_its_slot_back) {
    ASSERT_NO_FATAL_FAILURE(empty_table());
    fail_write = -EIO;
    EXPECT_EQ(create(describe("a", 0, shard, 1)), -EIO);
    EXPECT_TRUE(logged("Failed to persist new Virtual Partition."));
    EXPECT_EQ(table->count, 0);
    EXPECT_FALSE(mapped_at(VSU_SLOT_BASE));
    fail_write = 0;
    fail_trim = 0;
    vsu* unit = nullptr;
    ASSERT_EQ(create(describe("a", 0, shard, 1), &unit), 0);
    EXPECT_EQ(vsu_handle(unit), 0u) << "slot 0 is free again";
    EXPECT_EQ(create(describe("a2", shard, shard, 2)), 0) << "the name and identity left too";
}

using vsu_io = vsu_device_fixture;

struct io_case {
    const char* what;
    std::uint64_t lba, count;
    bool write;
    std::uint64_t mapped;
    int result;
};

TEST_F(vsu_io, checks_follow_the_units_end_and_quota) {
    vsu unit;
    unit.length = 1000;
    unit.max_allowed = 500;
    const io_case cases[] = {
        {"ends at the unit's end", 990, 10, true, 0, 0},
        {"one sector past the end", 991, 10, false, 0, -EIO},
        {"starts past the end", 1001, 0, false, 0, -EIO},
        {"mapped equals the maximum", 0, 8, true, 500, 0},
        {"mapped above the maximum", 0, 8, true, 501, -EDQUOT},
        {"read while over quota", 0, 8, false, 501, 0},
        {"empty write while over quota", 0, 0, true, 501, 0},
    };
    for (const io_case& c : cases) {
        unit.mapped = c.mapped;
        EXPECT_EQ(vsu_check_io(&unit, c.lba, c.count, c.write), c.result) << c.what;
    }
}

TEST_F(vsu_io, accounting_goes_to_the_unit_holding_the_range) {
    ASSERT_NO_FATAL_FAILURE(empty_table());
    vsu* a = nullptr;
    vsu* b = nullptr;
    ASSERT_EQ(create(describe("a", 0, shard, 1), &a), 0);
    ASSERT_EQ(create(describe("b", shard, shard, 2), &b), 0);
    EXPECT_EQ(vsu_account_range(table, shard + 5, 10, 10), 0);
    EXPECT_EQ(vsu_account_range(table, shard - 1, 1, 1), 0);
    EXPECT_EQ(vsu_account_range(table, shard + 5, 10, -4), 0);
    EXPECT_EQ(a->mapped, 1u);
    EXPECT_EQ(b->mapped, 6u);
    EXPECT_EQ(vsu_account_range(table, shard - 1, 2, 2), -EINVAL) << "spans two units";
    EXPECT_EQ(vsu_account_range(table, 5 * shard, 2, 2), 0) << "outside every unit";
    EXPECT_EQ(vsu_account_range(table, shard, 1, -100), 0);
    EXPECT_EQ(b->mapped, 0u) << "never below zero";
}

using vsu_refs = vsu_device_fixture;

TEST_F(vsu_refs, iteration_goes_in_address_order_and_ends_with_enoent) {
    ASSERT_NO_FATAL_FAILURE(empty_table());
    ASSERT_EQ(create(describe("late", 4 * shard, shard, 1)), 0);
    ASSERT_EQ(create(describe("early", shard, shard, 2)), 0);
    std::uint64_t cursor = 0;
    vsu* unit = nullptr;
    ASSERT_EQ(vsu_next(&cursor, &unit, table), 0);
    EXPECT_STREQ(unit->name, "early");
    EXPECT_EQ(cursor, 2 * shard);
    vsu_put(unit);
    ASSERT_EQ(vsu_next(&cursor, &unit, table), 0);
    EXPECT_STREQ(unit->name, "late");
    vsu_put(unit);
    EXPECT_EQ(vsu_next(&cursor, &unit, table), -ENOENT);
    EXPECT_EQ(cursor, VSU_CURSOR_END);
    EXPECT_EQ(vsu_next(&cursor, &unit, table), -ENOENT);
}

TEST_F(vsu_refs, delete_waits_for_the_references_of_an_exposed_unit) {
    static int disk_token;
    ops.disk_create = [](void*, vsu*, bdev_disk** out) {
        *out = reinterpret_cast<bdev_disk*>(&disk_token);
        return 0;
    };
    dev.ops = &ops;
    ASSERT_NO_FATAL_FAILURE(empty_table());
    vsu* unit = nullptr;
    ASSERT_EQ(create(describe("busy", 0, shard, 1), &unit), 0);
    ASSERT_TRUE(unit->flags.load() & VSU_HAS_DISK);
    vsu* user = nullptr;
    ASSERT_EQ(vsu_find_by_id(0, &user, table), 0);  // a disk user's reference
    ASSERT_EQ(vsu_find_by_id(0, &unit, table), 0);  // the deleter's
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        EXPECT_EQ(vsu_delete(unit), 0);
        deleted = true;
    });
    while (!(user->flags.load() & VSU_GOING_AWAY)) std::this_thread::yield();
    EXPECT_FALSE(deleted.load());
    vsu* again = nullptr;
    EXPECT_EQ(vsu_find_by_id(0, &again, table), -ENOENT) << "a going-away unit is not found";
    vsu_put(user);
    deleter.join();
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(table->count, 0);
}

}  // namespace
}  // namespace qvo::driver::test
