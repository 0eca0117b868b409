// What the device groups make of the driver's records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "device_fixture.h"
#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "kbl/nmx_groups.h"

namespace kbl {
namespace {

using groups = test::typical_device;

TEST_F(groups, identity_from_the_card_information) {
    fresh();
    EXPECT_STREQ(kbl_device_name(h, nullptr), "zdv0");
    EXPECT_STREQ(kbl_device_label(h, nullptr), "data drive");
    EXPECT_STREQ(kbl_device_path(h, nullptr), "\\\\.\\zdv0");
    EXPECT_STREQ(kbl_ctrl_dev_path(h, nullptr), "/dev/zdv0");
    EXPECT_STREQ(kbl_serial_number(h, nullptr), test::card_serial);
    EXPECT_STREQ(kbl_persistent_uid(h, nullptr), test::card_uid);
    EXPECT_STREQ(kbl_location_in_adapter(h, nullptr), "1 Upper");
    EXPECT_EQ(kbl_port_in_adapter(h, nullptr), 5);
    EXPECT_EQ(kbl_hardware_generation(h, nullptr), 3);
    EXPECT_EQ(kbl_virtual_controller_number(h, nullptr), 2);
    EXPECT_EQ(kbl_nmx_capabilities(h, nullptr), 1u);
    EXPECT_EQ(kbl_powerloss_protect_avail(h, nullptr), 1);
    EXPECT_EQ(card().asked[27], 2);  // groups 8 and 9 read the same record
}

TEST_F(groups, a_negative_position_reads_as_zero) {
    card().answer(27, test::card_info_record().at<std::int32_t>(572, -1).at<std::uint32_t>(568, 1));
    fresh();
    EXPECT_EQ(kbl_port_in_adapter(h, nullptr), 0);
    EXPECT_STREQ(kbl_location_in_adapter(h, nullptr), "0 Center");
}

TEST(location_text, by_layout_code) {
    struct row {
        std::uint32_t layout;
        std::int32_t position;
        bool known;
        const char* text;
    };
    const row rows[] = {{1, 3, true, "3 Center"}, {2, 0, true, "0 Upper"}, {3, 1, true, "1 Lower"},
                        {14, 2, true, "Unknown"}, {4, 2, true, "2 Lower"}, {5, 6, true, "2 Upper"},
                        {0, 0, false, ""},        {9, 1, false, ""},       {17, 1, true, ""}};
    for (const auto& r : rows) {
        std::string text = "unchanged";
        EXPECT_EQ(location_in_adapter_text(r.layout, r.position, &text), r.known) << r.layout;
        if (r.known) {
            EXPECT_EQ(text, r.text) << r.layout;
        }
    }
    EXPECT_EQ(pci_address_text(4, 0, 1), "04:00.1");
    EXPECT_EQ(pci_address_text(0xAB, 0x1F, 0xC), "ab:1f.c");
}

TEST_F(groups, api_version_decides_compatibility) {
    struct row {
        std::uint32_t major, minor;
        std::uint8_t compatible;
    };
    for (const row& r : {row{113, 1, 0}, row{113, 2, 1}, row{113, 7, 1}, row{114, 2, 0}}) {
        card().answer(23, test::record_builder(8).at<std::uint32_t>(0, r.major).at<std::uint32_t>(4, r.minor));
        fresh();
        EXPECT_EQ(kbl_ioctl_api_compatible(h, nullptr), r.compatible);
        EXPECT_EQ(kbl_ioctl_api_version_minor(h, nullptr), r.minor);
    }
}

TEST_F(groups, device_state_from_the_driver_state) {
    struct row {
        std::uint32_t code;
        bool minimal;
        int state;  // -1: none stored
    };
    const row rows[] = {{1, false, 0}, {2, false, 1}, {4, false, 1}, {5, false, 1}, {6, false, 2},
                        {7, false, 3}, {8, false, 7}, {9, false, 7}, {10, false, 6}, {3, false, -1},
                        {11, false, -1}, {10, true, 5}};
    for (const auto& r : rows) {
        card().answer(21, test::state_record(r.code, r.minimal, 0x7));
        fresh();
        qvo_error e{};
        EXPECT_EQ(kbl_has_nmx_state(h, &e), r.state >= 0) << r.code;
        EXPECT_EQ(kbl_nmx_state(h, &e), r.state < 0 ? 0u : static_cast<std::uint32_t>(r.state)) << r.code;
        EXPECT_EQ(kbl_has_hw_failure_reason(h, nullptr), r.state == 6) << r.code;
        EXPECT_EQ(kbl_client_progress_pct(h, nullptr), 0x42);
    }
}

TEST_F(groups, failure_and_minimal_mode_bits_are_mapped) {
    card().answer(21, test::state_record(10, false, (1u << 4) | (1u << 9) | (1u << 21) | (1u << 24)));
    fresh();
    EXPECT_EQ(kbl_hw_failure_reason(h, nullptr), 0x8000u | 0x80u | 0x1u | 0x200000u);
    card().answer(21, test::state_record(1, true, 0x1 | 0x2 | 0x4 | (1u << 5) | (1u << 19)));
    fresh();
    EXPECT_EQ(kbl_minimal_mode_reason(h, nullptr), 0x1u | 0x4u | 0x2u | (1u << 5) | 0x40000u);
    // A device in minimal mode cannot count its LEBs: the state is reported.
    card().fail(28, 22);
    qvo_error e{};
    EXPECT_FALSE(kbl_has_total_data_leb_count(h, &e));
    EXPECT_EQ(e.code, 8u);
}

TEST_F(groups, firmware_versions_and_the_barrier) {
    fresh();
    EXPECT_STREQ(kbl_fw_current_version(h, nullptr), "5.5.1");
    EXPECT_EQ(kbl_fw_max_minor_ver(h, nullptr), 9u);
    EXPECT_EQ(kbl_fw_min_revision(h, nullptr), 40000u);
    EXPECT_FALSE(kbl_has_fw_barrier_revision(h, nullptr));
    struct row {
        std::uint32_t revision;
        bool barrier;
        std::uint64_t release;
    };
    for (const row& r : {row{42894, true, 0}, row{42894 | 0x80000000u, true, 1}, row{42895 | 0x40000000u, false, 1}}) {
        card().answer(32, test::record_builder(24).at<std::uint32_t>(4, r.revision));
        fresh();
        EXPECT_EQ(kbl_has_fw_barrier_revision(h, nullptr), r.barrier) << r.revision;
        EXPECT_EQ(kbl_fw_current_release_status(h, nullptr), r.release);
        if (r.barrier) {
            EXPECT_STREQ(kbl_driver_barrier_version(h, nullptr), "2.1.0.0");
        }
    }
}

TEST_F(groups, unactivated_firmware_unsupported_or_staged) {
    fresh();
    qvo_error e{};
    EXPECT_FALSE(kbl_has_fw_unactivated_version(h, &e));
    EXPECT_EQ(e.code, 18u);
    card().answer(157, test::record_builder(16).at<std::uint32_t>(0, (6u << 20) | 1u).at<std::uint32_t>(12, 77));
    fresh();
    EXPECT_STREQ(kbl_fw_unactivated_version(h, nullptr), "6.0.1");
    EXPECT_EQ(kbl_fpga_unactivated_revision(h, nullptr), 77u);
}

TEST_F(groups, management_processor_version_from_its_version_record) {
    // The record's presence byte at 0; the version record from 8, whose
    // application version (nano, micro, minor, major) is at 10 to 13 and
    // whose boot version follows. Bytes 2 to 5 hold nothing.
    card().answer(146, test::record_builder(24)
                           .at<std::uint8_t>(0, 1)
                           .at<std::uint32_t>(2, 0x09090909)
                           .at<std::uint32_t>(10, 0x02010304)
                           .at<std::uint32_t>(14, 0x01000200));
    fresh();
    EXPECT_STREQ(kbl_smp_app_version(h, nullptr), "2.1.3.4");
    EXPECT_EQ(kbl_smp_app_major_ver(h, nullptr), 2);
    EXPECT_EQ(kbl_smp_app_nano_ver(h, nullptr), 4);
    EXPECT_FALSE(kbl_has_smp_boot_version(h, nullptr));

    // No processor present: nothing is stored.
    card().answer(146, test::record_builder(24).at<std::uint32_t>(10, 0x02010304));
    fresh();
    qvo_error e{};
    EXPECT_FALSE(kbl_has_smp_app_version(h, &e));
}

TEST_F(groups, group_7_is_not_implemented_every_time) {
    fresh();
    for (int i = 0; i < 2; ++i) {
        qvo_error e{};
        EXPECT_FALSE(kbl_has_upgrade_in_progress(h, &e));
        EXPECT_EQ(e.code, 18u);
        EXPECT_EQ(kbl_upgrade_in_progress(h, &e), 0);
        EXPECT_EQ(e.code, 18u);
    }
}

TEST_F(groups, family_nodes_walk_until_the_driver_stops) {
    auto calls = std::make_shared<int>(0);
    card().handlers[158] = [calls](std::uint8_t* r, std::uint32_t) {
        ++*calls;
        std::memset(r, 0, 56);
        if (*calls <= 2) {
            put<std::uint64_t>(r, 8, 1);
            r[16] = *calls == 1 ? 1 : 4;
            r[17] = 2;
            r[24] = 0x3;
            r[25] = 0x4;
            put<std::uint32_t>(r, 32, 1);
            put<std::uint32_t>(r, 48, 0xAB);
        }
        return 0u;
    };
    fresh();
    EXPECT_STREQ(kbl_fw_family_node_ids(h, nullptr), "0:34,0xab,0x0,1.0.0.0;3:34,0xab,0x0,1.0.0.0;");
}

TEST_F(groups, monitor_readings_convert_to_degrees_and_volts) {
    EXPECT_NEAR(monitor_temperature(0x8000), -21.1625f, 1e-4);
    EXPECT_FLOAT_EQ(monitor_voltage(0x8000), 1.5f);
    fresh();
    EXPECT_NEAR(kbl_temp_internal_deg_c(h, nullptr), -21.1625f, 1e-4);
    EXPECT_FLOAT_EQ(kbl_vccint_avg_volts(h, nullptr), 1.5f);
    EXPECT_FALSE(kbl_has_vccaux_avg_volts(h, nullptr));  // raw 0
    EXPECT_EQ(kbl_thermal_throttle_reason(h, nullptr), 2u);
    EXPECT_EQ(kbl_nand_thermal_threshold_deg_c(h, nullptr), 78u);
    EXPECT_EQ(kbl_nand_thermal_deg_c(h, nullptr), 45u);
}

TEST_F(groups, alarm_value_follows_the_alarm_kind) {
    struct row {
        std::uint32_t flags;
        float value;
    };
    for (const row& r : {row{0x9, -21.1625f}, row{0x3, 1.5f}}) {
        card().answer(52, test::record_builder(25).at<std::uint32_t>(0, r.flags).at<std::uint16_t>(16, 0x8000));
        fresh();
        EXPECT_NEAR(kbl_current_sysmon_alert_value(h, nullptr), r.value, 1e-4) << r.flags;
    }
}

TEST_F(groups, pcie_bandwidth_verdict) {
    struct row {
        std::uint32_t speed;
        std::uint8_t lanes;
        float bandwidth;
        std::uint64_t verdict;
    };
    const row rows[] = {{3, 4, 3938.4616f, 2}, {1, 1, 250.0f, 1}, {7, 1, 250.0f, 1}, {1, 0, 0.0f, 99}};
    for (const auto& r : rows) {
        card().answer(97, test::record_builder(88).at<std::uint32_t>(28, r.speed).at<std::uint8_t>(32, r.lanes));
        card().fail(63, 1168);  // no board information: the default requirement applies
        fresh();
        EXPECT_NEAR(kbl_pcie_bandwidth_mbps(h, nullptr), r.bandwidth, 0.01f);
        if (r.verdict == 99) {
            EXPECT_FALSE(kbl_has_pcie_bandwidth_compatibility(h, nullptr));
        } else {
            EXPECT_EQ(kbl_pcie_bandwidth_compatibility(h, nullptr), r.verdict);
        }
    }
    EXPECT_FLOAT_EQ(kbl_pcie_slot_power_watts(h, nullptr), 0.0f);
}

TEST_F(groups, pci_identity) {
    fresh();
    EXPECT_STREQ(kbl_pci_addr(h, nullptr), "04:00.1");
    EXPECT_EQ(kbl_pci_vendor_id(h, nullptr), 0x1C2F);
    EXPECT_EQ(kbl_pci_device_id(h, nullptr), 0x1005);
    EXPECT_FALSE(kbl_has_pci_slot_num(h, nullptr));
}

TEST_F(groups, board_information_skips_the_areas_serial_number) {
    fresh();
    EXPECT_STREQ(kbl_product_name(h, nullptr), "Flash Drive 3200");
    EXPECT_STREQ(kbl_board_name(h, nullptr), "board-x");
    EXPECT_EQ(kbl_board_kind(h, nullptr), 1u);
    EXPECT_STREQ(kbl_serial_number(h, nullptr), test::card_serial);
    EXPECT_STREQ(kbl_board_uuid(h, nullptr), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(kbl_oem(h, nullptr), 0u);
    EXPECT_EQ(kbl_shipped_capacity_bytes(h, nullptr), 1600000000u);
    EXPECT_EQ(kbl_shipped_sector_size_bytes(h, nullptr), 512u);
    EXPECT_EQ(kbl_nand_module_mask(h, nullptr), 15u);
    EXPECT_EQ(kbl_nand_module_count(h, nullptr), 4);
    EXPECT_EQ(kbl_dual_plane_enabled(h, nullptr), 0);
}

TEST_F(groups, capacity_from_the_second_area_and_oem_from_the_vendor) {
    const auto product = test::info_record(1, {{1, test::text_bytes("Only product")}});
    const auto capacity = test::info_record(3, {{3, {7}}, {4, {1}}});
    test::information_areas(card(), product, capacity);
    card().answer(16, test::record_builder(16).at<std::uint16_t>(12, 0x1028));
    fresh();
    EXPECT_STREQ(kbl_product_name(h, nullptr), "Only product");
    EXPECT_EQ(kbl_rated_endurance_tbytes(h, nullptr), 7u);
    EXPECT_EQ(kbl_dual_plane_enabled(h, nullptr), 1);
    EXPECT_EQ(kbl_oem(h, nullptr), 7u);
    EXPECT_EQ(kbl_nand_module_count(h, nullptr), 0);
}

TEST_F(groups, a_bad_crc_yields_no_values) {
    auto chain = test::info_record(1, {{1, test::text_bytes("Flash")}});
    chain.back() ^= 0xFF;
    test::information_areas(card(), chain, test::info_record(9, {}));
    fresh();
    qvo_error e{};
    EXPECT_FALSE(kbl_has_product_name(h, &e));
    EXPECT_EQ(e.code, 17u);
}

TEST_F(groups, traffic_counters_and_remaining_endurance) {
    card().answer(43, test::record_builder(112).at<std::uint64_t>(0, 2500000000000ull).at<std::uint32_t>(96, 1825));
    fresh();
    EXPECT_EQ(kbl_total_physical_bytes_written(h, nullptr), 2500000000000ull);
    EXPECT_EQ(kbl_rated_endurance_days(h, nullptr), 1825u);
    EXPECT_NEAR(kbl_rated_writes_remaining_percent(h, nullptr), 99.975f, 0.001f);  // of 10,000 TB
}

TEST_F(groups, write_regulation_and_throttling) {
    card().answer(134, test::record_builder(96)
                           .at<std::uint32_t>(0, 1500)
                           .at<std::uint16_t>(4, 60)
                           .at<std::uint32_t>(32, 0)
                           .at<std::uint32_t>(56, 1)
                           .at<std::uint32_t>(64, 12000));
    card().answer(40, test::record_builder(40).at<std::uint32_t>(0, 2).at<std::uint32_t>(4, 10));
    fresh();
    EXPECT_FLOAT_EQ(kbl_write_reg_total_avg_pct(h, nullptr), 1.5f);
    EXPECT_EQ(kbl_write_reg_total_level(h, nullptr), 1u);
    EXPECT_EQ(kbl_write_reg_power_level(h, nullptr), 0u);
    EXPECT_EQ(kbl_write_reg_avg_seconds(h, nullptr), 60);
    EXPECT_FALSE(kbl_has_write_reg_lifespan_level(h, nullptr));
    EXPECT_EQ(kbl_write_throttling_state(h, nullptr), 2u);
    EXPECT_EQ(kbl_write_throttling_reason(h, nullptr), 9u);
    EXPECT_FALSE(kbl_has_write_pwr_throttling_sec_since_last(h, nullptr));
    EXPECT_EQ(kbl_current_errors(h, nullptr) & 0x8u, 0x8u);
    EXPECT_EQ(kbl_current_warnings(h, nullptr) & 0x41u, 0x41u);  // throttle reason, thermal regulation
}

TEST_F(groups, derived_sets_are_computed_once_per_cache) {
    fresh();
    EXPECT_EQ(kbl_current_errors(h, nullptr) & 0x1u, 0u);
    card().answer(21, test::state_record(10));
    EXPECT_EQ(kbl_current_errors(h, nullptr) & 0x1u, 0u);
    kbl_clear_cache(h, nullptr);
    EXPECT_EQ(kbl_current_errors(h, nullptr) & 0x1u, 0x1u);
}

}  // namespace
}  // namespace kbl
