// The library against a running driver host with a simulated card: what the
// card description holds must come back through the driver.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_host_process.h"
#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "platform/card/card_description.h"
#include "platform/places/places.h"
#include "support/child_process.h"

namespace {

// Starts the driver host in this test's device and state folders and stops
// it (a clean unload) when the test ends.
class driver_host : public ::testing::Test {
protected:
    void SetUp() override { start(1); }
    // `cards` default cards, or one card per description file.
    void start(int cards, const std::vector<std::string>& card_files = {}) {
        ASSERT_TRUE(host.start(cards, card_files))
            << "the driver host did not publish its control devices";
    }
    void stop() { EXPECT_TRUE(host.stop()) << "the driver host did not unload cleanly"; }
    void TearDown() override {
        kbl_destroy(&h, nullptr);
        kbl_fini();
        stop();
    }
    // Initialises the library and opens the first card.
    void open_card() {
        qvo_error e{};
        ASSERT_EQ(kbl_init(kbl::default_access_code, &e), 0u) << e.message;
        ASSERT_EQ(kbl_nmx_create_by_name("\\\\.\\zdv0", &h, &e), 0u) << e.message;
    }
    qvo::test::driver_host_process host;
    kbl_handle* h = nullptr;
};

// The host's view of the card's PCI location "dddd:bb:ss.f": "bb:ss.f".
std::string pci_text(const qvo::card::card_description& d) {
    return d.location.substr(5);
}

// A management processor's version word as the library prints it: its
// bytes major, minor, micro, nano from the top.
std::string smp_text(std::uint32_t version) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", version >> 24, (version >> 16) & 0xFF,
                  (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

TEST_F(driver_host, the_library_finds_and_reads_the_card) {
    qvo_error e{};
    ASSERT_EQ(kbl_init(kbl::default_access_code, &e), 0u) << e.message;
    EXPECT_TRUE(kbl_is_driver_loaded());

    kbl_handle* cursor = nullptr;
    int cards = 0;
    while (kbl_nmx_iterate(&cursor, true, nullptr)) ++cards;
    EXPECT_EQ(cards, 1);

    ASSERT_EQ(kbl_nmx_create_by_name("\\\\.\\zdv0", &h, &e), 0u) << e.message;
    EXPECT_EQ(kbl_ioctl_api_compatible(h, &e), 1) << e.message;
    EXPECT_EQ(kbl_ioctl_api_version_major(h, nullptr), 113u);
    EXPECT_EQ(kbl_ioctl_api_version_minor(h, nullptr), 2u);

    // Driver version.
    EXPECT_TRUE(kbl_has_driver_version(h, &e)) << e.message;
    EXPECT_EQ(kbl_driver_major_ver(h, nullptr), 4u);

    // PCI identity of the card description.
    const qvo::card::card_description d;
    EXPECT_EQ(kbl_pci_vendor_id(h, &e), d.vendor_id) << e.message;
    EXPECT_EQ(kbl_pci_device_id(h, nullptr), d.device_id);
    EXPECT_EQ(kbl_pci_subsys_vendor_id(h, nullptr), d.subsystem_vendor_id);
    EXPECT_EQ(kbl_pci_subsys_device_id(h, nullptr), d.subsystem_id);
    EXPECT_EQ(kbl_pci_addr(h, nullptr), pci_text(d));

    // State: the card is in a state the library can name. A card in minimal
    // mode carries its reason and the matching warning.
    EXPECT_TRUE(kbl_has_nmx_state(h, &e)) << e.message;
    const std::uint32_t state = kbl_nmx_state(h, &e);
    EXPECT_LE(state, 7u);
    if (state == 5) {
        EXPECT_NE(kbl_minimal_mode_reason(h, nullptr), 0u);
        EXPECT_EQ(kbl_current_warnings(h, nullptr) & 0x100u, 0x100u);
    }

    // Whatever the driver answers for a group, a second read reports the same.
    qvo_error first{}, second{};
    kbl_total_physical_bytes_written(h, &first);
    kbl_total_physical_bytes_written(h, &second);
    EXPECT_EQ(first.code, second.code);
}

TEST_F(driver_host, identity_is_the_cards_manufacturing_data) {
    open_card();
    const qvo::card::card_description d;
    qvo_error e{};
    // The board's serial number, not the product UUID beside it.
    EXPECT_STREQ(kbl_serial_number(h, &e), d.board_serial.c_str()) << e.message;
    EXPECT_STREQ(kbl_persistent_uid(h, &e), d.uuid.c_str()) << e.message;
    EXPECT_STREQ(kbl_device_name(h, nullptr), "zdv0");
    EXPECT_STREQ(kbl_device_path(h, nullptr), "\\\\.\\zdv0");
}

TEST_F(driver_host, a_described_card_is_read_as_described) {
    // Values that differ from every default, so none can come from a
    // constant on the way.
    stop();
    const auto file = std::filesystem::path(qvo::platform::state_dir()) / "card.json";
    std::ofstream(file) << R"({"device_id": 4102, "subsystem_id": 4113, "board_serial": "1522H0777",
        "uuid": "0b7e4a52-2c1d-4f3e-8a9b-112233445566", "core_temperature_c": 61})";
    start(1, {file.string()});
    open_card();
    const qvo::card::card_description d = qvo::card::load_card_description(file);
    qvo_error e{};
    // The host places its first card at bus 5, as the default location says.
    EXPECT_EQ(kbl_pci_addr(h, &e), pci_text(d)) << e.message;
    EXPECT_EQ(kbl_pci_device_id(h, nullptr), d.device_id);
    EXPECT_EQ(kbl_pci_subsys_device_id(h, nullptr), d.subsystem_id);
    EXPECT_STREQ(kbl_serial_number(h, &e), d.board_serial.c_str()) << e.message;
    EXPECT_STREQ(kbl_persistent_uid(h, &e), d.uuid.c_str()) << e.message;
    EXPECT_NEAR(kbl_temp_internal_deg_c(h, &e), d.core_temperature_c, 1.0) << e.message;
}

TEST_F(driver_host, versions_are_the_drivers_the_firmwares_and_the_processors) {
    open_card();
    const qvo::card::card_description d;
    qvo_error e{};
    EXPECT_STREQ(kbl_driver_version(h, &e), "4.1.1") << e.message;

    // The running firmware is the one the card description names.
    EXPECT_EQ(kbl_fw_current_major_ver(h, &e), (d.firmware_version >> 20) & 0x3FF) << e.message;
    EXPECT_EQ(kbl_fw_current_minor_ver(h, nullptr), (d.firmware_version >> 10) & 0x3FF);
    EXPECT_EQ(kbl_fw_current_micro_ver(h, nullptr), d.firmware_version & 0x3FF);
    EXPECT_EQ(kbl_fw_current_revision(h, nullptr), d.build_word);
    // The window of firmware this driver drives.
    EXPECT_EQ(kbl_fw_min_major_ver(h, &e), 8u) << e.message;
    EXPECT_EQ(kbl_fw_min_minor_ver(h, nullptr), 7u);
    EXPECT_EQ(kbl_fw_min_micro_ver(h, nullptr), 2u);
    EXPECT_EQ(kbl_fw_max_major_ver(h, nullptr), 8u);
    EXPECT_EQ(kbl_fw_max_minor_ver(h, nullptr), 8u);
    EXPECT_EQ(kbl_fw_max_micro_ver(h, nullptr), 0u);

    // The controller's management processor.
    EXPECT_EQ(kbl_smp_app_version(h, &e), smp_text(d.smp_app_version)) << e.message;
    EXPECT_EQ(kbl_smp_app_major_ver(h, nullptr), d.smp_app_version >> 24);
    EXPECT_EQ(kbl_smp_app_nano_ver(h, nullptr), d.smp_app_version & 0xFF);
}

TEST_F(driver_host, capacity_and_temperatures_come_from_the_card) {
    open_card();
    const qvo::card::card_description d;
    qvo_error e{};
    // The factory size is the card's default capacity; a card in minimal
    // mode refuses the format-limits request that carries it.
    if (kbl_nmx_state(h, &e) == 5) {
        EXPECT_FALSE(kbl_has_factory_size_bytes(h, &e));
        EXPECT_NE(e.code, 0u);
    } else {
        EXPECT_EQ(kbl_factory_size_bytes(h, &e), std::uint64_t{d.capacity_mb} * 1000000u)
            << e.message;
    }
    // The controller's own temperature register: the current reading and
    // the peak the card keeps two degrees above it.
    EXPECT_NEAR(kbl_temp_internal_deg_c(h, &e), d.core_temperature_c, 1.0) << e.message;
    EXPECT_NEAR(kbl_temp_internal_peak_deg_c(h, &e), d.core_temperature_c + 2, 1.0) << e.message;
    // The FPGA supplies from the card's analogue monitor: average, minimum
    // and peak of a steady supply agree.
    const auto volts = [](std::uint32_t code) {
        return static_cast<float>((code & 0xFFFF) >> 6) / 1024.0f * 3.0f;
    };
    EXPECT_FLOAT_EQ(kbl_vccint_avg_volts(h, &e), volts(d.fpga_core_code)) << e.message;
    EXPECT_FLOAT_EQ(kbl_vccint_min_volts(h, &e), volts(d.fpga_core_code)) << e.message;
    EXPECT_FLOAT_EQ(kbl_vccint_peak_volts(h, &e), volts(d.fpga_core_code)) << e.message;
    EXPECT_FLOAT_EQ(kbl_vccaux_avg_volts(h, &e), volts(d.fpga_aux_code)) << e.message;
    EXPECT_FLOAT_EQ(kbl_vccaux_peak_volts(h, &e), volts(d.fpga_aux_code)) << e.message;
}

// The hottest NAND reading of a card description in whole degrees, as the
// driver rounds tenths (halves away from zero).
unsigned hottest_nand_degrees(const qvo::card::card_description& d) {
    std::int32_t hottest = 0;
    bool any = false;
    for (const auto& [id, tenths] : d.controller_temperatures) {
        const bool nand = id == 137 || id == 138 || id == 139 || (id >= 141 && id <= 149);
        if (nand && (!any || tenths > hottest)) hottest = tenths;
        any = any || nand;
    }
    return static_cast<unsigned>(hottest >= 0 ? (hottest + 5) / 10 : -((5 - hottest) / 10));
}

TEST_F(driver_host, nand_temperature_comes_from_the_cards_sensors_while_its_channel_runs) {
    stop();
    const auto file = std::filesystem::path(qvo::platform::state_dir()) / "card.json";
    std::ofstream(file) << R"({"controller_temperatures": {"137": 512, "138": 0, "141": 376}})";
    start(1, {file.string()});
    open_card();
    const qvo::card::card_description d = qvo::card::load_card_description(file);
    qvo_error e{};
    if (kbl_nmx_state(h, &e) == 5) {
        // A card in minimal mode runs no monitoring thread: nothing is read.
        EXPECT_EQ(kbl_nand_thermal_deg_c(h, &e), 0u) << e.message;
        return;
    }
    // The monitoring thread's first pass reads every sensor; a fresh handle
    // loads the environment again.
    unsigned degrees = 0;
    for (int i = 0; i < 100 && degrees != hottest_nand_degrees(d); ++i) {
        kbl_destroy(&h, nullptr);
        ASSERT_EQ(kbl_nmx_create_by_name("\\\\.\\zdv0", &h, &e), 0u) << e.message;
        degrees = kbl_nand_thermal_deg_c(h, &e);
        if (degrees != hottest_nand_degrees(d))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(degrees, hottest_nand_degrees(d)) << e.message;
}

TEST_F(driver_host, board_information_is_the_cards_manufacturing_data) {
    open_card();
    const qvo::card::card_description d;
    qvo_error e{};
    // The product record of the card's information area.
    EXPECT_STREQ(kbl_product_name(h, &e), d.product_name.c_str()) << e.message;
    EXPECT_STREQ(kbl_board_uuid(h, &e), d.uuid.c_str()) << e.message;
    EXPECT_STREQ(kbl_qvo_serial_number(h, &e), d.product_number.c_str()) << e.message;
    EXPECT_STREQ(kbl_oem_serial_number(h, &e), d.oem_serial_number.c_str()) << e.message;
    // Its capacity record: sizes in millions of bytes, endurance, modules.
    EXPECT_EQ(kbl_shipped_capacity_bytes(h, &e), std::uint64_t{d.capacity_mb} * 1000000u)
        << e.message;
    EXPECT_EQ(kbl_max_overformat_size_bytes(h, &e), std::uint64_t{d.max_capacity_mb} * 1000000u)
        << e.message;
    EXPECT_EQ(kbl_shipped_sector_size_bytes(h, &e), d.sector_size) << e.message;
    EXPECT_EQ(kbl_rated_endurance_tbytes(h, &e), d.endurance) << e.message;
    EXPECT_EQ(kbl_nand_module_mask(h, &e), d.nand_module_mask) << e.message;
    EXPECT_EQ(kbl_nand_module_count(h, &e),
              static_cast<unsigned>(std::popcount(d.nand_module_mask)))
        << e.message;
    // The serial number stays the driver's, not the area's.
    EXPECT_STREQ(kbl_serial_number(h, &e), d.board_serial.c_str()) << e.message;
}

TEST_F(driver_host, the_adapter_reads_its_board_bus_power_and_controller_version) {
    open_card();
    const qvo::card::card_description d;
    qvo_error e{};
    kbl_handle* adapter = nullptr;
    ASSERT_EQ(kbl_adapter_create(h, &adapter, &e), 0u) << e.message;
    // The board's own information area: the adapter's serial number and kind.
    EXPECT_STREQ(kbl_serial_number(adapter, &e), d.adapter_serial.c_str()) << e.message;
    EXPECT_EQ(kbl_board_kind(adapter, &e), d.adapter_board_type - 1u) << e.message;
    EXPECT_EQ(kbl_smp_app_version(adapter, &e), smp_text(d.smp_app_version)) << e.message;
    // Bus power comes from the monitoring thread's readings; a card in
    // minimal mode runs none.
    if (kbl_nmx_state(h, nullptr) != 5) {
        float volts = 0;
        for (int i = 0; i < 100 && volts == 0; ++i) {
            kbl_clear_cache(adapter, nullptr);
            volts = kbl_bus_volts(adapter, &e);
            if (volts == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FLOAT_EQ(volts, d.power.at(29) / 1000.0f) << e.message;
        EXPECT_FLOAT_EQ(kbl_bus_amps(adapter, &e), d.power.at(30) / 1000.0f) << e.message;
    }
    EXPECT_FALSE(kbl_is_handle_open(adapter, nullptr));
    kbl_destroy(&adapter, nullptr);
}

TEST_F(driver_host, a_described_cards_board_information_is_read_as_described) {
    stop();
    const auto file = std::filesystem::path(qvo::platform::state_dir()) / "card.json";
    std::ofstream(file) << R"({"product_name": "Tarvex Solo 3200", "product_number": "TVX-3200",
        "oem_serial_number": "OS9", "uuid": "0b7e4a52-2c1d-4f3e-8a9b-112233445566", "capacity_mb": 3200000,
        "endurance": 41000, "nand_module_mask": 15})";
    start(1, {file.string()});
    open_card();
    const qvo::card::card_description d = qvo::card::load_card_description(file);
    qvo_error e{};
    EXPECT_STREQ(kbl_product_name(h, &e), d.product_name.c_str()) << e.message;
    EXPECT_STREQ(kbl_qvo_serial_number(h, &e), d.product_number.c_str()) << e.message;
    EXPECT_STREQ(kbl_oem_serial_number(h, &e), d.oem_serial_number.c_str()) << e.message;
    EXPECT_STREQ(kbl_board_uuid(h, &e), d.uuid.c_str()) << e.message;
    EXPECT_EQ(kbl_shipped_capacity_bytes(h, &e), std::uint64_t{d.capacity_mb} * 1000000u)
        << e.message;
    EXPECT_EQ(kbl_rated_endurance_tbytes(h, &e), d.endurance) << e.message;
    EXPECT_EQ(kbl_nand_module_count(h, &e),
              static_cast<unsigned>(std::popcount(d.nand_module_mask)))
        << e.message;
}

TEST_F(driver_host, a_card_out_of_minimal_mode_answers_its_media_geometry) {
    open_card();
    qvo_error e{};
    const qvo::card::card_description d;
    // Set up, not attached: the state in which a format may start.
    ASSERT_TRUE(kbl_has_nmx_state(h, &e)) << e.message;
    EXPECT_EQ(kbl_nmx_state(h, nullptr), 0u);
    ASSERT_TRUE(kbl_has_total_leb_count(h, &e)) << e.message;
    const std::uint32_t lebs = kbl_total_leb_count(h, nullptr);
    EXPECT_GT(lebs, 0u);
    EXPECT_EQ(kbl_geom_num_banks(h, nullptr), d.banks);
    EXPECT_EQ(kbl_geom_num_total_pads(h, nullptr), d.pads_per_bank);
    EXPECT_EQ(kbl_geom_num_data_pads(h, nullptr), d.pads_per_bank - 1);
    EXPECT_EQ(kbl_geom_num_parity_pads(h, nullptr), 1u);
    EXPECT_EQ(kbl_geom_block_num_pages(h, nullptr), (1u << d.nand_page_bits) * d.banks);
    EXPECT_EQ(kbl_geom_physical_page_size(h, nullptr), d.nand_page_bytes);
    EXPECT_EQ(kbl_geom_physical_page_oob_size(h, nullptr), d.nand_spare_bytes);
    const std::uint64_t block = kbl_geom_block_max_bytes(h, nullptr);
    EXPECT_EQ(block, std::uint64_t{kbl_geom_page_max_bytes(h, nullptr)} *
                         kbl_geom_block_num_pages(h, nullptr));
    EXPECT_EQ(kbl_physical_size_bytes(h, nullptr), lebs * block);
    EXPECT_GT(kbl_geom_block_max_bytes_raw(h, nullptr), block);
}

TEST_F(driver_host, a_detached_card_counts_its_last_block_as_metadata) {
    open_card();
    qvo_error e{};
    ASSERT_TRUE(kbl_has_total_leb_count(h, &e)) << e.message;
    const std::uint32_t lebs = kbl_total_leb_count(h, nullptr);
    ASSERT_TRUE(kbl_has_total_data_leb_count(h, &e)) << e.message;
    EXPECT_EQ(kbl_total_data_leb_count(h, nullptr), lebs - 1);
    EXPECT_EQ(kbl_total_metadata_leb_count(h, nullptr), 1u);
    EXPECT_EQ(kbl_good_data_leb_count(h, &e), lebs - 1) << e.message;
    EXPECT_EQ(kbl_good_metadata_leb_count(h, &e), 1u) << e.message;
    EXPECT_FLOAT_EQ(kbl_good_data_leb_pct(h, nullptr), 100.0f);
}

TEST_F(driver_host, the_selected_blocks_erase_count_comes_from_the_drivers_table) {
    open_card();
    qvo_error e{};
    const std::uint32_t lebs = kbl_total_leb_count(h, nullptr);
    ASSERT_GT(lebs, 1u);
    EXPECT_EQ(kbl_set_selected_leb(h, lebs - 1, &e), 0u) << e.message;
    ASSERT_TRUE(kbl_has_selected_leb_erase_count(h, &e)) << e.message;
    EXPECT_EQ(kbl_selected_leb_erase_count(h, &e), 0u)
        << e.message;  // a fresh card's blocks were never erased
    EXPECT_EQ(kbl_set_selected_leb(h, lebs, nullptr), 0u);
    EXPECT_EQ(kbl_selected_leb_erase_count(h, &e), 0u);
    EXPECT_EQ(e.code, 22u);
}

TEST_F(driver_host, the_nand_part_is_the_one_the_card_carries) {
    open_card();
    qvo_error e{};
    const qvo::card::card_description d;
    ASSERT_EQ(d.nand_id.front(), 0x2C);  // the default part's maker: the first of the makers' list
    ASSERT_TRUE(kbl_has_nand_mfr(h, &e)) << e.message;
    EXPECT_EQ(kbl_nand_mfr(h, nullptr), 0u);
    EXPECT_EQ(kbl_nand_device_id(h, nullptr), d.nand_id[1]);
}

TEST_F(driver_host, cards_stopped_in_minimal_mode_name_their_reason) {
    // One card per fault script, in bus order, and the reason bit the
    // library reports for it.
    struct row {
        const char* fault;
        std::uint64_t reason;
    };
    const row rows[] = {{"incompatible_firmware", 0x1},
                        {"smp_boot_loader", 0x100},
                        {"no_smp", 0x1000},
                        {"fallback_firmware", 0x4000}};
    stop();
    std::vector<std::string> files;
    for (const auto& r : rows) {
        files.push_back(
            (std::filesystem::path(qvo::platform::state_dir()) / (std::string(r.fault) + ".json"))
                .string());
        // Each its own board (its own serial, so its own media folder).
        std::ofstream(files.back()) << R"({"board_serial": "FAULT)" << files.size()
                                    << R"(", "faults": [")" << r.fault << R"("]})";
    }
    start(0, files);
    qvo_error e{};
    ASSERT_EQ(kbl_init(kbl::default_access_code, &e), 0u) << e.message;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::string name = "\\\\.\\zdv" + std::to_string(i);
        kbl_handle* card = nullptr;
        ASSERT_EQ(kbl_nmx_create_by_name(name.c_str(), &card, &e), 0u)
            << rows[i].fault << ": " << e.message;
        EXPECT_EQ(kbl_nmx_state(card, &e), 5u) << rows[i].fault << ": " << e.message;
        EXPECT_EQ(kbl_minimal_mode_reason(card, &e) & rows[i].reason, rows[i].reason)
            << rows[i].fault;
        EXPECT_EQ(kbl_current_warnings(card, nullptr) & 0x100u, 0x100u) << rows[i].fault;
        kbl_destroy(&card, nullptr);
    }
}

TEST_F(driver_host, the_beacon_setter_reaches_the_card) {
    qvo_error e{};
    ASSERT_EQ(kbl_init(kbl::default_access_code, &e), 0u) << e.message;
    ASSERT_EQ(kbl_nmx_create_by_name("\\\\.\\zdv0", &h, &e), 0u) << e.message;
    for (const std::uint8_t on : {1, 0, 1}) {
        ASSERT_EQ(kbl_set_beacon_state(h, on, &e), 0u) << e.message;
        // Read back from the card, not from the handle's cache.
        ASSERT_EQ(kbl_clear_cache(h, &e), 0u) << e.message;
        EXPECT_EQ(kbl_beacon_state(h, &e), on) << e.message;
    }
}

TEST_F(driver_host, a_walk_finds_two_cards_and_none_after_the_unload) {
    stop();
    start(2);
    ASSERT_EQ(kbl_init(0, nullptr), 0u);
    int cards = 0;
    kbl_handle* cursor = nullptr;
    while (kbl_nmx_iterate(&cursor, true, nullptr)) ++cards;
    EXPECT_EQ(cards, 2);
    stop();
    EXPECT_FALSE(kbl_is_driver_loaded());
    qvo_error e{};
    kbl_fini();
    EXPECT_EQ(kbl_init(0, &e), 27u);
}

}  // namespace

namespace {

TEST_F(driver_host, the_ioctl_lock_is_held_across_processes_until_its_owner_ends) {
    qvo_error e{};
    ASSERT_EQ(kbl_init(kbl::default_access_code, &e), 0u) << e.message;
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The owner: takes the lock, says so, and ends when told.
        kbl_handle* mine = nullptr;
        bool taken = false;
        const bool ok = kbl_nmx_ioctl_lock_create_by_name("\\\\.\\zdv0", &mine, nullptr) == 0 &&
                        kbl_nmx_ioctl_lock_acquire(mine, &taken, nullptr) == 0 && taken;
        const char answer = ok ? 'y' : 'n';
        char go = 0;
        if (write(to_parent[1], &answer, 1) != 1 || read(to_child[0], &go, 1) != 1) _exit(2);
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(read(to_parent[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    kbl_handle* lock = nullptr;
    ASSERT_EQ(kbl_nmx_ioctl_lock_create_by_name("\\\\.\\zdv0", &lock, &e), 0u) << e.message;
    bool held = false;
    EXPECT_EQ(kbl_nmx_ioctl_lock_query(lock, &held, &e), 0u) << e.message;
    EXPECT_TRUE(held);
    EXPECT_EQ(kbl_nmx_ioctl_lock_owner_pid(lock, nullptr), static_cast<std::uint32_t>(child));
    EXPECT_EQ(kbl_nmx_ioctl_lock_clear_lock(lock, &e), 32u);
    EXPECT_EQ(kbl_nmx_ioctl_lock_release(lock, &e), 32u);
    bool taken = true;
    EXPECT_EQ(kbl_nmx_ioctl_lock_acquire(lock, &taken, &e), 0u);
    EXPECT_FALSE(taken);

    // The owner ends without giving the lock back: now it can be cleared.
    ASSERT_EQ(write(to_child[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(kbl_nmx_ioctl_lock_clear_lock(lock, &e), 0u) << e.message;
    EXPECT_EQ(kbl_nmx_ioctl_lock_query(lock, &held, &e), 0u);
    EXPECT_FALSE(held);
    EXPECT_EQ(kbl_nmx_ioctl_lock_acquire(lock, &taken, &e), 0u);
    EXPECT_TRUE(taken);
    EXPECT_EQ(kbl_nmx_ioctl_lock_release(lock, &e), 0u) << e.message;
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
    kbl_destroy(&lock, nullptr);
}

}  // namespace
