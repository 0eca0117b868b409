// The adapter handle: its groups over the device's control device, the board
// information area, the kind checks of the accessors, and the board exports.
#include <gtest/gtest.h>

#include <string>

#include "device_fixture.h"
#include "kbl/adapter_handle.h"
#include "kbl/kbl.h"

namespace kbl {
namespace {

class adapter : public test::typical_device {
protected:
    kbl_handle* make() {
        kbl_destroy(&a, nullptr);
        fresh();
        EXPECT_EQ(kbl_adapter_create(h, &a, nullptr), 0u);
        return a;
    }
    void TearDown() override {
        kbl_destroy(&a, nullptr);
        test::typical_device::TearDown();
    }
    // The board's information area whose first (16/24) record chain is `area`.
    void board_area(const std::vector<std::uint8_t>& area,
                    const std::vector<std::uint8_t>& fallback = {}) {
        test::information_areas(card(), fallback, area);
    }
    kbl_handle* a = nullptr;
};

std::vector<std::uint8_t> board_record(
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> fields) {
    return test::info_record(2, fields);
}

TEST_F(adapter, power_limit_from_the_card_information) {
    card().answer(27, test::card_info_record()
                          .at<std::uint8_t>(584, 1)
                          .at<std::uint8_t>(585, 1)
                          .at<std::uint8_t>(586, 1)
                          .at<std::uint8_t>(587, 1)
                          .at<std::uint32_t>(588, 25000)
                          .at<std::uint8_t>(592, 1));
    make();
    qvo_error e{};
    EXPECT_EQ(kbl_external_power_override(a, &e), 1);
    EXPECT_EQ(e.code, 0u);
    EXPECT_FLOAT_EQ(kbl_power_limit_watts(a, nullptr), 25.0f);
    EXPECT_EQ(kbl_power_monitor_enabled(a, nullptr), 1);
    EXPECT_EQ(kbl_external_power_connected(a, nullptr), 1);
}

TEST_F(adapter, power_fields_marked_invalid_load_nothing) {
    card().answer(27,
                  test::card_info_record().at<std::uint8_t>(584, 0).at<std::uint32_t>(588, 25000));
    make();
    qvo_error e{};
    EXPECT_FALSE(kbl_has_power_limit_watts(a, &e));
    EXPECT_EQ(e.code, 17u);
    EXPECT_EQ(kbl_external_power_override(a, &e), 0);
    EXPECT_EQ(e.code, 0u);  // the group loaded; the value is simply missing
}

TEST_F(adapter, bus_power_readings_are_scaled_and_zero_means_missing) {
    card().answer(25, test::record_builder(72)
                          .at<std::uint16_t>(18, 12050)
                          .at<std::int32_t>(24, 40000)
                          .at<std::int32_t>(32, 9500)
                          .at<std::uint16_t>(42, 1500));
    make();
    EXPECT_FLOAT_EQ(kbl_bus_amps(a, nullptr), 1.5f);
    EXPECT_FLOAT_EQ(kbl_bus_peak_amps(a, nullptr), 2.0f);
    EXPECT_FLOAT_EQ(kbl_bus_volts(a, nullptr), 12.05f);
    EXPECT_FLOAT_EQ(kbl_bus_watts(a, nullptr), 9.5f);
    qvo_error e{};
    EXPECT_FALSE(kbl_has_bus_min_volts(a, &e));
    EXPECT_EQ(e.code, 17u);
}

TEST_F(adapter, a_failed_request_is_the_groups_code_until_the_cache_is_cleared) {
    card().fail(25, 1167);  // the device is gone
    make();
    qvo_error e{};
    EXPECT_EQ(kbl_bus_volts(a, &e), 0.0f);
    const std::uint64_t failed = e.code;
    EXPECT_NE(failed, 0u);
    EXPECT_EQ(kbl_bus_watts(a, &e), 0.0f);
    EXPECT_EQ(e.code, failed);
    EXPECT_EQ(card().asked[25], 1);
    card().answer(25, test::record_builder(72).at<std::uint16_t>(18, 3300));
    EXPECT_EQ(kbl_clear_cache(a, nullptr), 0u);
    EXPECT_FLOAT_EQ(kbl_bus_volts(a, &e), 3.3f);
    EXPECT_EQ(e.code, 0u);
}

TEST_F(adapter, board_identity_from_the_information_area) {
    auto area = board_record({{1, test::text_bytes("1416G0101")},
                              {2, test::text_bytes("carrier board")},
                              {3, {5}},
                              {6, {0x40, 0x1F}},
                              {7, {1}},
                              {9, {7}}});
    const auto product = test::info_record(1, {{1, test::text_bytes("Flash Card 3200")}});
    area.insert(area.end(), product.begin(), product.end());
    board_area(area);
    make();
    EXPECT_STREQ(kbl_serial_number(a, nullptr), "1416G0101");
    EXPECT_STREQ(kbl_board_name(a, nullptr), "carrier board");
    EXPECT_EQ(kbl_board_kind(a, nullptr), 4u);
    EXPECT_EQ(kbl_num_expected_nmx(a, nullptr), 8);
    EXPECT_EQ(kbl_required_pcie_bandwidth_mbps(a, nullptr), 8000u);
    EXPECT_EQ(kbl_powercut_holdup_type(a, nullptr), 2u);
    EXPECT_EQ(kbl_has_adapter(a, nullptr), 1);
    EXPECT_STREQ(kbl_product_name(a, nullptr), "Flash Card 3200");
    EXPECT_STREQ(kbl_board_uuid(a, nullptr), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(card().asked[38], 1);  // the first area held a serial number
}

TEST_F(adapter, a_damaged_first_area_gives_way_to_the_second) {
    auto damaged = board_record({{1, test::text_bytes("WRONG")}});
    damaged.back() ^= 0xFF;  // the record's CRC no longer matches
    board_area(damaged, board_record({{1, test::text_bytes("SECOND")}, {3, {0}}}));
    make();
    EXPECT_STREQ(kbl_serial_number(a, nullptr), "SECOND");
    qvo_error e{};
    EXPECT_FALSE(kbl_has_board_kind(a, &e));  // kind value 0 stores nothing
    EXPECT_FALSE(kbl_has_num_expected_nmx(a, &e));
    EXPECT_EQ(card().asked[38], 2);
}

TEST_F(adapter, long_texts_are_cut_to_127_characters) {
    board_area(
        board_record({{1, test::text_bytes("S1")}, {2, test::text_bytes(std::string(200, 'n'))}}));
    make();
    EXPECT_EQ(std::string(kbl_board_name(a, nullptr)), std::string(127, 'n'));
}

TEST_F(adapter, expected_devices_by_board_kind) {
    // board_kind is stored as the field's value minus one.
    const struct {
        std::uint8_t field;
        bool stored;
        std::uint16_t expected;
    } cases[] = {{1, true, 1},  {2, true, 2},  {4, true, 8},
                 {6, false, 0}, {14, true, 2}, {16, false, 0}};
    for (const auto& c : cases) {
        board_area(board_record({{1, test::text_bytes("S")}, {3, {c.field}}}));
        make();
        qvo_error e{};
        EXPECT_EQ(kbl_has_num_expected_nmx(a, &e), c.stored) << int(c.field);
        if (c.stored) {
            EXPECT_EQ(kbl_num_expected_nmx(a, nullptr), c.expected) << int(c.field);
        }
    }
}

TEST_F(adapter, management_controller_version) {
    card().answer(
        146, test::record_builder(24).at<std::uint8_t>(1, 1).at<std::uint32_t>(10, 0x04030201));
    make();
    EXPECT_STREQ(kbl_smp_app_version(a, nullptr), "4.3.2.1");
    EXPECT_EQ(kbl_smp_app_major_ver(a, nullptr), 4);
    EXPECT_EQ(kbl_smp_app_nano_ver(a, nullptr), 1);
    qvo_error e{};
    EXPECT_FALSE(kbl_has_smp_boot_version(a, &e));
    EXPECT_EQ(e.code, 17u);
}

TEST_F(adapter, pcie_groups_are_not_offered_on_this_platform_and_are_asked_each_time) {
    make();
    qvo_error e{};
    EXPECT_EQ(kbl_has_pcie_errors(a, &e), 0);
    EXPECT_EQ(e.code, 15u);
    EXPECT_EQ(kbl_pcie_link_lanes(a, &e), 0);
    EXPECT_EQ(e.code, 15u);
}

TEST_F(adapter, accessors_check_the_kind_set) {
    make();
    const struct {
        const char* what;
        std::uint64_t (*code)(kbl_handle*);
        bool on_adapter_ok;
        bool on_device_ok;
    } cases[] = {
        {"bus_amps",
         [](kbl_handle* x) {
             qvo_error e{};
             kbl_bus_amps(x, &e);
             return e.code;
         },
         true, false},
        {"min_driver_version",
         [](kbl_handle* x) {
             qvo_error e{};
             kbl_min_driver_version(x, &e);
             return e.code == 17 ? 0 : e.code;
         },
         true, false},
        {"board_kind",
         [](kbl_handle* x) {
             qvo_error e{};
             kbl_board_kind(x, &e);
             return e.code;
         },
         true, true},
        {"power_limit_watts",
         [](kbl_handle* x) {
             qvo_error e{};
             kbl_power_limit_watts(x, &e);
             return e.code;
         },
         true, false},
        {"temp_internal_deg_c",
         [](kbl_handle* x) {
             qvo_error e{};
             kbl_temp_internal_deg_c(x, &e);
             return e.code;
         },
         false, true},
        {"pci_bus",
         [](kbl_handle* x) {
             qvo_error e{};
             kbl_pci_bus(x, &e);
             return e.code;
         },
         false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code(a) == 20, !c.on_adapter_ok) << c.what;
        EXPECT_EQ(c.code(h) == 20, !c.on_device_ok) << c.what;
    }
    EXPECT_STREQ(kbl_min_driver_version(h, nullptr), "");
}

TEST_F(adapter, creation_needs_a_device_that_opens) {
    kbl_handle* out = reinterpret_cast<kbl_handle*>(1);
    qvo_error e{};
    EXPECT_EQ(kbl_adapter_create(nullptr, &out, &e), 1u);
    EXPECT_EQ(out, nullptr);
    fresh();
    card().deny_open = true;
    EXPECT_EQ(kbl_adapter_create(h, &out, &e), 3u);
    EXPECT_EQ(out, nullptr);
}

TEST_F(adapter, a_loaded_adapter_holds_no_control_device_open) {
    make();
    kbl_bus_volts(a, nullptr);
    kbl_serial_number(a, nullptr);
    EXPECT_FALSE(kbl_is_handle_open(a, nullptr));
    EXPECT_EQ(driver.open_handles(), 0);
    EXPECT_EQ(kbl_open(a, nullptr), 0u);
    EXPECT_TRUE(kbl_is_handle_open(a, nullptr));
    EXPECT_EQ(kbl_close(a, nullptr), 0u);
}

TEST_F(adapter, tables_are_built_again_after_a_restart) {
    make();
    kbl_destroy(&a, nullptr);
    kbl_destroy(&h, nullptr);
    kbl_fini();
    ASSERT_EQ(kbl_init(default_access_code, nullptr), 0u);
    make();
    qvo_error e{};
    EXPECT_TRUE(kbl_has_board_name(a, &e) || e.code == 17);
    EXPECT_NE(e.code, 20u);
}

TEST(board_exports, register_level_boards_are_not_offered) {
    kbl_handle* out = reinterpret_cast<kbl_handle*>(1);
    qvo_error e{};
    EXPECT_EQ(kbl_csr_nmx_create_by_pci_addr(0, 4, 0, 0, &out, &e), 15u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(e.code, 15u);
    out = reinterpret_cast<kbl_handle*>(1);
    EXPECT_EQ(kbl_csr_adapter_create(nullptr, &out, &e), 15u);
    EXPECT_EQ(out, nullptr);
    kbl_handle* cursor = nullptr;
    EXPECT_FALSE(kbl_csr_nmx_iterate(&cursor, true, &e));
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(e.code, 0u);
}

TEST(board_exports, devices_and_boards_are_ordered_by_serial_number) {
    test::fake_driver driver;
    const char* serials[] = {"1234", "1235", "123"};
    for (unsigned n = 0; n < 3; ++n) {
        test::typical_card(driver.add_card(n));
        driver.card(n).answer(
            27, test::card_info_record().text(37, std::string(serials[n]) + std::string(8, '\0')));
    }
    ASSERT_EQ(kbl_init(0, nullptr), 0u);
    kbl_handle* d[3] = {};
    for (int n = 0; n < 3; ++n) ASSERT_EQ(kbl_nmx_create_by_index(n, &d[n], nullptr), 0u);
    EXPECT_EQ(kbl_compare_nmx(d[0], d[1]), -1);
    EXPECT_EQ(kbl_compare_nmx(d[1], d[0]), 1);
    EXPECT_EQ(kbl_compare_nmx(d[0], d[0]), 0);
    EXPECT_EQ(kbl_compare_nmx(d[2], d[0]), -1);           // the shorter text ends first
    EXPECT_EQ(kbl_compare_adapter(nullptr, nullptr), 0);  // neither can be read
    for (auto& x : d) kbl_destroy(&x, nullptr);
    kbl_fini();
}

}  // namespace
}  // namespace kbl
