// Device handles: creation, iteration, counted opens and the accessor shapes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "card_records.h"
#include "kbl/kbl.h"
#include "kbl/library_state.h"

namespace kbl {
namespace {

class device : public ::testing::Test {
protected:
    // Fills the message tables; without a card the driver reads as not loaded.
    void SetUp() override { kbl_init(0, nullptr); }
    void TearDown() override {
        for (kbl_handle*& h : handles) kbl_destroy(&h, nullptr);
        kbl_fini();
    }
    kbl_handle* make(std::int32_t number) {
        kbl_handle* h = nullptr;
        EXPECT_EQ(kbl_nmx_create_by_index(number, &h, nullptr), 0u);
        handles.push_back(h);
        return h;
    }
    test::fake_driver driver;
    std::vector<kbl_handle*> handles;
};

TEST_F(device, iteration_finds_zero_one_and_two_cards) {
    struct row {
        std::vector<unsigned> cards;
    };
    for (const row& r : {row{{}}, row{{0}}, row{{0, 3}}}) {
        test::fake_driver fresh;
        for (unsigned n : r.cards) test::typical_card(fresh.add_card(n));
        std::vector<std::string> seen;
        kbl_handle* cursor = nullptr;
        while (kbl_nmx_iterate(&cursor, true, nullptr)) seen.push_back(kbl_device_name(cursor, nullptr));
        EXPECT_EQ(cursor, nullptr);
        EXPECT_EQ(seen.size(), r.cards.size());
        EXPECT_EQ(fresh.open_handles(), 0);
    }
}

TEST_F(device, iteration_without_destroying_keeps_every_handle) {
    test::typical_card(driver.add_card(0));
    test::typical_card(driver.add_card(3));
    std::vector<kbl_handle*> kept;
    kbl_handle* cursor = nullptr;
    while (kbl_nmx_iterate(&cursor, false, nullptr)) kept.push_back(cursor);
    ASSERT_EQ(kept.size(), 2u);
    for (kbl_handle* h : kept) {
        EXPECT_TRUE(kbl_has_serial_number(h, nullptr));
        handles.push_back(h);
    }
}

TEST_F(device, iteration_continues_after_the_cursor_and_stops_at_254) {
    driver.add_card(0);
    driver.add_card(254);
    kbl_handle* cursor = make(0);  // made by number: iteration number 0
    handles.clear();
    ASSERT_TRUE(kbl_nmx_iterate(&cursor, true, nullptr));  // continues at 1
    EXPECT_FALSE(kbl_nmx_iterate(&cursor, true, nullptr));  // 254 was the last number
    EXPECT_EQ(cursor, nullptr);
}

TEST_F(device, creators_report_what_went_wrong) {
    driver.add_card(0);
    driver.add_card(1).deny_open = true;
    driver.add_card(2).kind = 1;
    ASSERT_EQ(kbl_init(0, nullptr), 0u);
    struct row {
        const char* name;
        std::uint64_t code;
        const char* message;
    };
    const row rows[] = {
        {nullptr, 36, "Invalid input."},
        {"\\\\.\\zdv9", 2, "Device not found."},
        {"\\\\.\\zdv1", 3, "Permission denied."},
        {"\\\\.\\zdv2", 99, "Device '\\\\.\\zdv2' is not a control device."},
    };
    for (const auto& r : rows) {
        kbl_handle* h = reinterpret_cast<kbl_handle*>(&driver);
        qvo_error e{};
        EXPECT_EQ(kbl_nmx_create_by_name(r.name, &h, &e), r.code);
        EXPECT_EQ(h, nullptr);
        EXPECT_STREQ(e.message, r.message);
    }
    kbl_handle* by_name = nullptr;
    EXPECT_EQ(kbl_nmx_create_by_name("/dev/zdv0", &by_name, nullptr), 0u);
    handles.push_back(by_name);

    kbl_handle* host = nullptr;
    kbl_host_create(&host, nullptr);
    handles.push_back(host);
    kbl_handle* out = by_name;
    qvo_error e{};
    EXPECT_EQ(kbl_nmx_create_by_copy(host, &out, &e), 1u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(e.code, 0u);
    EXPECT_EQ(kbl_nmx_create_by_vsu(by_name, &out, &e), 1u);
    EXPECT_EQ(e.code, 0u);
    EXPECT_EQ(kbl_nmx_create_by_copy(by_name, &out, &e), 0u);
    handles.push_back(out);
    EXPECT_EQ(driver.open_handles(), 0);  // created handles are closed
}

TEST_F(device, opens_are_counted) {
    auto& card = driver.add_card(0);
    kbl_handle* h = make(0);
    std::uint32_t raw = 0;
    EXPECT_EQ(kbl_nmx_get_raw_handle(h, &raw, nullptr), 1u);
    EXPECT_EQ(kbl_close(h, nullptr), 0u);  // never opened
    EXPECT_EQ(kbl_open(h, nullptr), 0u);
    EXPECT_EQ(kbl_open(h, nullptr), 0u);
    EXPECT_EQ(card.open_handles, 1);
    EXPECT_EQ(kbl_nmx_get_raw_handle(h, &raw, nullptr), 0u);
    EXPECT_EQ(kbl_close(h, nullptr), 0u);
    EXPECT_TRUE(kbl_is_handle_open(h, nullptr));
    EXPECT_EQ(kbl_close(h, nullptr), 0u);
    EXPECT_FALSE(kbl_is_handle_open(h, nullptr));
    EXPECT_EQ(card.open_handles, 0);
    char** paths = reinterpret_cast<char**>(&raw);
    std::uint16_t count = 9;
    EXPECT_EQ(kbl_persistent_paths(h, &paths, &count, nullptr), 0u);
    EXPECT_EQ(paths, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(device, a_group_loads_once_until_the_cache_is_cleared) {
    auto& card = driver.add_card(0);
    test::typical_card(card);
    kbl_handle* h = make(0);
    EXPECT_EQ(kbl_driver_major_ver(h, nullptr), 4u);
    EXPECT_EQ(kbl_driver_micro_ver(h, nullptr), 3u);
    EXPECT_STREQ(kbl_driver_version(h, nullptr), "4.0.3");
    EXPECT_EQ(card.asked[50], 1);
    const char* text = kbl_driver_version(h, nullptr);
    kbl_clear_cache(h, nullptr);
    EXPECT_STREQ(text, "");  // emptied where it lies
    EXPECT_EQ(kbl_driver_build_ver(h, nullptr), 1234u);
    EXPECT_EQ(card.asked[50], 2);
    EXPECT_STREQ(text, "4.0.3");
}

TEST_F(device, a_failed_group_is_reported_again_without_asking_the_driver) {
    auto& card = driver.add_card(0);
    test::typical_card(card);
    card.fail(50, 170);
    kbl_handle* h = make(0);
    for (int round = 0; round < 2; ++round) {
        qvo_error e{};
        EXPECT_FALSE(kbl_has_driver_major_ver(h, &e));
        EXPECT_EQ(e.code, 32u);
        EXPECT_EQ(kbl_driver_minor_ver(h, &e), 0u);
        EXPECT_STREQ(e.message, "The device is busy.");
    }
    EXPECT_EQ(card.asked[50], 1);
    test::typical_card(card);
    kbl_clear_cache(h, nullptr);
    EXPECT_EQ(kbl_driver_major_ver(h, nullptr), 4u);
}

TEST_F(device, a_card_that_went_away_answers_device_not_found) {
    test::typical_card(driver.add_card(0));
    kbl_handle* h = make(0);
    EXPECT_STREQ(kbl_serial_number(h, nullptr), test::card_serial);
    driver.remove_card(0);
    kbl_clear_cache(h, nullptr);
    qvo_error e{};
    EXPECT_STREQ(kbl_serial_number(h, &e), "");
    EXPECT_EQ(e.code, 2u);
    EXPECT_FALSE(kbl_has_nmx_state(h, &e));
    EXPECT_EQ(e.code, 2u);
}

TEST_F(device, accessor_shapes_check_handle_kind_and_access) {
    test::typical_card(driver.add_card(0));
    kbl_handle* h = make(0);
    kbl_handle* host = nullptr;
    kbl_host_create(&host, nullptr);
    handles.push_back(host);
    qvo_error e{};

    EXPECT_FALSE(kbl_has_size_bytes(nullptr, &e));
    EXPECT_EQ(e.code, 1u);
    EXPECT_EQ(kbl_size_bytes(nullptr, &e), 0u);
    EXPECT_EQ(e.code, 1u);
    const char* text = kbl_ctrl_dev_path(nullptr, &e);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(e.code, 1u);

    EXPECT_EQ(kbl_size_bytes(host, &e), 0u);  // shared shape: host is not an access kind
    EXPECT_EQ(e.code, 20u);
    EXPECT_FALSE(kbl_has_size_bytes(host, &e));
    EXPECT_EQ(e.code, 20u);
    EXPECT_EQ(kbl_first_use_ts(host, &e), 0u);  // kind-bound
    EXPECT_EQ(e.code, 20u);
    EXPECT_EQ(kbl_ram_total_physical_bytes(h, &e), 0u);
    EXPECT_EQ(e.code, 20u);
    EXPECT_EQ(kbl_set_trim_enabled(h, 1, &e), 20u);
    EXPECT_EQ(kbl_set_beacon_state(host, 1, &e), 20u);

    // Restricted, without the access code: refused with the attribute's own name.
    EXPECT_EQ(kbl_driver_build_debug(h, &e), 0);
    EXPECT_EQ(e.code, 17u);
    EXPECT_STREQ(e.message, "driver_build_debug is not available.");
    EXPECT_FALSE(kbl_has_driver_build_internal(h, &e));
    EXPECT_EQ(kbl_set_selected_leb(h, 3, &e), 17u);
    EXPECT_STREQ(e.message, "selected_leb is not available.");
    EXPECT_EQ(kbl_driver_build_ver(h, &e), 1234u);  // not restricted
    // The shared shape reads a restricted value without the code.
    EXPECT_EQ(kbl_rated_endurance_tbytes(h, &e), 10000u);
    EXPECT_EQ(kbl_dual_plane_enabled(h, &e), 0);
    EXPECT_EQ(e.code, 0u);
    EXPECT_EQ(kbl_lifetime_ext_days(h, &e), 0);  // restricted and missing
    EXPECT_FALSE(kbl_has_lifetime_ext_days(h, &e));
    EXPECT_STREQ(e.message, "internal data is not available.");
}

TEST_F(device, restricted_values_read_with_the_access_code) {
    test::typical_card(driver.add_card(0));
    ASSERT_EQ(kbl_init(default_access_code, nullptr), 0u);
    kbl_handle* h = make(0);
    qvo_error e{};
    EXPECT_EQ(kbl_driver_build_internal(h, &e), 1);
    EXPECT_EQ(kbl_driver_build_debug(h, &e), 0);
    EXPECT_EQ(kbl_driver_build_known_nonperformant(h, &e), 1);
    EXPECT_EQ(kbl_nv_data_scan_skipped(h, &e), 1);
    EXPECT_EQ(kbl_set_lifetime_ext_target_date(h, 5, &e), 5u);
    EXPECT_STREQ(e.message, "Attribute 242 is not settable for object nmx.");
    EXPECT_EQ(kbl_set_lifetime_ext_enabled(h, 1, &e), 5u);
    EXPECT_STREQ(e.message, "Attribute 241 is not settable for object nmx.");
}

}  // namespace
}  // namespace kbl

namespace kbl {
namespace {

TEST_F(device, unknown_and_destroyed_handles_are_refused) {
    test::typical_card(driver.add_card(0));
    kbl_handle* h = nullptr;
    ASSERT_EQ(kbl_nmx_create_by_index(0, &h, nullptr), 0u);
    kbl_handle* stale = h;
    ASSERT_EQ(kbl_destroy(&h, nullptr), 0u);
    int not_a_handle = 0;
    for (kbl_handle* bad : {stale, reinterpret_cast<kbl_handle*>(&not_a_handle)}) {
        qvo_error e{};
        EXPECT_EQ(kbl_size_bytes(bad, &e), 0u);
        EXPECT_EQ(e.code, 1u);
        EXPECT_FALSE(kbl_has_nmx_state(bad, &e));
        EXPECT_EQ(e.code, 1u);
        EXPECT_EQ(kbl_set_beacon_state(bad, 1, &e), 1u);
        EXPECT_EQ(kbl_open(bad, &e), 1u);
        EXPECT_EQ(kbl_clear_cache(bad, &e), 1u);
        EXPECT_FALSE(kbl_is_handle_open(bad, &e));
        kbl_handle* copy = nullptr;
        EXPECT_EQ(kbl_nmx_create_by_copy(bad, &copy, &e), 1u);
        kbl_handle* again = bad;
        EXPECT_EQ(kbl_destroy(&again, &e), 1u);  // no second delete
    }
    kbl_handle* cursor = stale;  // neither used nor destroyed: the walk starts over
    EXPECT_TRUE(kbl_nmx_iterate(&cursor, true, nullptr));
    handles.push_back(cursor);
}

}  // namespace
}  // namespace kbl
