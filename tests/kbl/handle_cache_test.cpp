// The handle base: typed caches, group status and the attribute table rules,
// on a small handle whose groups a test controls.
#include <gtest/gtest.h>

#include <map>

#include "kbl/attribute_table.h"
#include "kbl/error_table.h"
#include "kbl/handle_base.h"
#include "kbl/library_state.h"

namespace kbl {
namespace {

// Offers board_name (5) and bytecode_address (15, restricted) in group 1 and
// beacon_state (3) in group 2; a load returns the code the test set.
class toy_handle : public cachable_handle {
public:
    toy_handle() {
        const std::uint16_t g1[] = {1, 5, 15, 0};
        const std::uint16_t g2[] = {2, 3, 0};
        const std::uint16_t* rows[] = {g1, g2};
        build_kind_tables(tables, rows, 2);
    }
    object_kind kind() const override { return object_kind::bytecode; }
    const char* type_name() const override { return "bytecode"; }
    std::uint64_t attribute_group(std::uint32_t a, std::uint16_t* g, qvo_error* e) override {
        return kind_attribute_group(tables, a, g, e);
    }
    std::uint64_t load_attribute_group(std::uint16_t group, qvo_error* e) override {
        ++loads[group];
        if (group == 1 && fill) cache_string(5, "board", 16);
        return record_group_code(group, result, e);
    }
    kind_tables tables;
    std::map<std::uint16_t, int> loads;
    std::uint64_t result = 0;
    bool fill = true;
};

class handle_cache : public ::testing::Test {
protected:
    void SetUp() override {
        init_error_messages();
        set_client_access_code(0);
    }
    toy_handle h;
};

TEST_F(handle_cache, a_failed_load_is_remembered_until_the_cache_is_cleared) {
    h.result = 35;
    qvo_error e{};
    EXPECT_EQ(h.ensure_attribute(5, &e), 35u);
    EXPECT_EQ(h.ensure_attribute(5, &e), 35u);
    EXPECT_STREQ(e.message, "Failed to read from or write to the device.");
    EXPECT_EQ(h.loads[1], 1);
    h.result = 0;
    h.clear_cache();
    EXPECT_EQ(h.ensure_attribute(15, &e), 0u);
    EXPECT_EQ(h.loads[1], 2);
    EXPECT_EQ(h.ensure_attribute(5, &e), 0u);  // re-reported: code 0, empty text
    EXPECT_EQ(e.code, 0u);
    EXPECT_STREQ(e.message, "");
}

TEST_F(handle_cache, an_attribute_the_kind_does_not_offer_loads_nothing) {
    qvo_error e{};
    EXPECT_EQ(h.ensure_attribute(4, &e), 20u);
    EXPECT_EQ(h.ensure_attribute(430, &e), 20u);
    EXPECT_TRUE(h.loads.empty());
}

TEST_F(handle_cache, texts_keep_their_first_capacity_and_survive_clearing_empty) {
    h.cache_string(90, "1234567890123456789012345678901234567890", 16);
    EXPECT_STREQ(h.cached_string(90), "123456789012345");
    h.cache_string(90, "a", 64);
    EXPECT_STREQ(h.cached_string(90), "a");
    EXPECT_EQ(h.ensure_attribute(5, nullptr), 0u);
    h.fill = false;
    h.clear_cache();
    EXPECT_EQ(h.ensure_attribute(5, nullptr), 0u);
    EXPECT_STREQ(h.cached_string(5), "");
    EXPECT_EQ(h.lookup_cached(5, nullptr), 0u);  // still counts as present
}

TEST_F(handle_cache, missing_values_name_the_attribute_or_hide_it) {
    qvo_error e{};
    EXPECT_EQ(h.lookup_cached(3, &e), 17u);
    EXPECT_STREQ(e.message, "beacon_state is not available.");
    EXPECT_EQ(h.lookup_cached(15, &e), 17u);
    EXPECT_STREQ(e.message, "internal data is not available.");
    set_client_access_code(library_access_code());
    EXPECT_EQ(h.lookup_cached(15, &e), 17u);
    EXPECT_STREQ(e.message, "bytecode_address is not available.");
    EXPECT_STREQ(attribute_name(146), "internal data");
    EXPECT_STREQ(attribute_name(430), "internal data");
}

TEST_F(handle_cache, load_attribute_explains_what_is_missing) {
    EXPECT_EQ(h.load_attribute(3, nullptr), 12u);
    qvo_error e{};
    EXPECT_EQ(h.load_attribute(3, &e), 12u);
    EXPECT_STREQ(e.message, "Missing beacon_state required to perform function. [beacon_state is not available.].");
    h.result = 32;
    h.clear_cache();
    EXPECT_EQ(h.load_attribute(5, &e), 12u);
    EXPECT_STREQ(e.message, "Missing board_name required to perform function. [ioctl failure: The device is busy.].");
}

TEST_F(handle_cache, base_operations_answer_not_supported) {
    qvo_error e{};
    EXPECT_EQ(h.open(&e), 20u);
    EXPECT_FALSE(h.is_open(&e));
    EXPECT_EQ(h.set_string(5, "x", &e), 5u);
    EXPECT_STREQ(e.message, "Attribute 5 is not settable for object bytecode.");
}

TEST(attribute_table, rows_as_listed) {
    std::map<attribute_type, int> by_type;
    int restricted = 0;
    for (std::uint32_t a = 1; a < attribute_count; ++a) {
        by_type[type_of(a)] += 1;
        restricted += is_restricted(a) ? 1 : 0;
    }
    EXPECT_EQ(by_type[attribute_type::u16], 17);
    EXPECT_EQ(by_type[attribute_type::u64], 100);
    EXPECT_EQ(by_type[attribute_type::time], 3);
    EXPECT_EQ(by_type[attribute_type::string], 53);
    EXPECT_EQ(by_type[attribute_type::u32], 114);
    EXPECT_EQ(by_type[attribute_type::flt], 46);
    EXPECT_EQ(by_type[attribute_type::u8], 96);
    EXPECT_EQ(restricted, 140);
    EXPECT_STREQ(table_name(429), "write_throttling_state");
    EXPECT_STREQ(table_name(146), "internal data");
    EXPECT_EQ(type_of(0), attribute_type::none);
    EXPECT_EQ(type_of(430), attribute_type::none);
}

}  // namespace
}  // namespace kbl
