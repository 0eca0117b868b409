// The firmware-update operation through the library against the driver host:
// creation and its refusals, the evaluation that each property change runs
// again, and the accessors' kind and restriction checks.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "archive_fixture.h"
#include "driver_host_process.h"
#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "support/temp_dir.h"

namespace {

class update_operation : public ::testing::Test {
protected:
    // Starts a host whose one card is described by `json` (empty: the default card).
    void start(const std::string& json = "", std::uint32_t access_code = kbl::default_access_code) {
        // Each case starts from a card fresh from the factory.
        setenv("QVO_STATE_DIR", (cards.path() / "state").c_str(), 1);
        setenv("QVO_DEV_DIR", (cards.path() / "dev").c_str(), 1);
        std::vector<std::string> files;
        if (!json.empty()) {
            const auto file = (cards.path() / "card.json").string();
            std::ofstream(file) << json;
            files.push_back(file);
        }
        ASSERT_TRUE(host.start(1, files));
        ASSERT_EQ(kbl_init(access_code, nullptr), 0u);
        ASSERT_EQ(kbl_nmx_create_by_name("\\\\.\\zdv0", &device, nullptr), 0u);
    }
    void TearDown() override {
        kbl_destroy(&update, nullptr);
        kbl_destroy(&device, nullptr);
        kbl_fini();
        host.stop();
    }
    std::uint64_t create(const std::string& path) {
        return kbl_nmx_update_create_from_qfw(device, path.c_str(), &update, &error);
    }

    kbl::test::archive_fixture archives;
    qvo::test::temp_dir cards{"cards"};
    qvo::test::driver_host_process host;
    kbl_handle* device = nullptr;
    kbl_handle* update = nullptr;
    qvo_error error{};
};

TEST_F(update_operation, plan_of_a_newer_archive) {
    start();
    ASSERT_EQ(create(archives.build()), 0u) << error.message;
    EXPECT_EQ(kbl_nmx_update_validate(update, &error), 0u) << error.message;
    EXPECT_STREQ(kbl_nmx_update_part_number(update, nullptr), "TVX1600");
    EXPECT_STREQ(kbl_nmx_update_controller_before_ver(update, nullptr), "8.7.40.74565");
    EXPECT_STREQ(kbl_nmx_update_controller_after_ver(update, nullptr), "8.7.52.117");
    EXPECT_EQ(kbl_nmx_update_fw_after_micro_ver(update, nullptr), 52u);
    EXPECT_EQ(kbl_nmx_update_fw_before_micro_ver(update, nullptr), 40u);
    EXPECT_TRUE(kbl_nmx_update_has_fpga_result(update, nullptr));
    EXPECT_EQ(kbl_nmx_update_fpga_result(update, nullptr), 0u);
    EXPECT_FALSE(kbl_nmx_update_has_smpctrl_before_ver(update, &error));
    EXPECT_EQ(error.code, 17u);
    // Leaving the controller out leaves nothing newer: the evaluation the
    // setter ran says so, not the one made at creation.
    ASSERT_EQ(kbl_nmx_update_set_program_fpga(update, 0, nullptr), 0u);
    EXPECT_EQ(kbl_nmx_update_validate(update, &error), 53u);
    EXPECT_STREQ(error.message, "The firmware is already up to date.");
}

TEST_F(update_operation, equal_firmware_is_up_to_date_unless_forced) {
    start(R"({"firmware_version": "8.7.52", "build_word": 117})");
    ASSERT_EQ(create(archives.build()), 0u) << error.message;
    EXPECT_EQ(kbl_nmx_update_validate(update, nullptr), 53u);
    EXPECT_EQ(kbl_nmx_update_forcing_downgrade(update, nullptr), 0u);
    ASSERT_EQ(kbl_nmx_update_set_bypass_check(update, 1, nullptr), 0u);
    EXPECT_EQ(kbl_nmx_update_validate(update, nullptr), 0u);
    EXPECT_EQ(kbl_nmx_update_forcing_downgrade(update, nullptr), 1u);
}

TEST_F(update_operation, firmware_below_the_barrier_needs_the_bypass) {
    start(R"({"firmware_version": "4.5.0", "build_word": 42894})");  // runs in minimal mode
    ASSERT_EQ(create(archives.build()), 0u) << error.message;
    EXPECT_EQ(kbl_nmx_update_validate(update, &error), 54u);
    EXPECT_STREQ(error.message, "The firmware upgrade from current firmware is not allowed.");
    ASSERT_EQ(kbl_nmx_update_set_bypass_check(update, 4, nullptr), 0u);
    EXPECT_EQ(kbl_nmx_update_validate(update, nullptr), 0u);
}

TEST_F(update_operation, creation_refusals_leave_no_object) {
    start(R"({"part_number": "NOUP-1600"})");
    struct refusal {
        std::string path;
        std::uint64_t code;
    };
    const refusal cases[] = {{archives.build(), 5002}};
    for (const auto& c : cases) {
        update = reinterpret_cast<kbl_handle*>(0x1);
        EXPECT_EQ(create(c.path), c.code);
        EXPECT_EQ(update, nullptr);
    }
}

TEST_F(update_operation, archive_refusals_leave_no_object) {
    start();
    const std::pair<std::string, std::uint64_t> cases[] = {
        {(archives.dir() / "absent.qfw").string(), 50},
        {archives.build("truncated").string(), 51},
        {archives.build("bad_crc").string(), 51},
        {QVO_QFW_DESCRIPTION, 51},  // a file, but no archive
    };
    for (const auto& [path, code] : cases) {
        update = reinterpret_cast<kbl_handle*>(0x1);
        EXPECT_EQ(create(path), code) << path;
        EXPECT_EQ(update, nullptr) << path;
    }
    kbl_handle* untouched = reinterpret_cast<kbl_handle*>(0x2);
    EXPECT_EQ(kbl_nmx_update_create_from_qfw(nullptr, "x", &untouched, &error), 1u);
    EXPECT_EQ(untouched, reinterpret_cast<kbl_handle*>(0x2));
    // A damaged member is named in the message.
    EXPECT_EQ(create(archives.build("bad_crc")), 51u);
    EXPECT_NE(std::string(error.message).find("tarvex_8.7.52.bin"), std::string::npos) << error.message;
}

TEST_F(update_operation, setters_check_their_values_and_kind) {
    start();
    ASSERT_EQ(create(archives.build()), 0u) << error.message;
    EXPECT_EQ(kbl_nmx_update_set_virtual_controller_convert(update, 2, nullptr), 15u);
    EXPECT_EQ(kbl_nmx_update_set_attached_update_enabled(update, 1, &error), 19u);
    EXPECT_EQ(kbl_nmx_update_set_pretend(update, 1, nullptr), 0u);
    EXPECT_EQ(kbl_nmx_update_set_pretend(device, 1, &error), 20u);  // not an update object
    EXPECT_EQ(kbl_nmx_update_validate(device, nullptr), 1u);
}

TEST_F(update_operation, restricted_setters_need_the_access_code) {
    start("", 0);
    ASSERT_EQ(create(archives.build()), 0u) << error.message;
    EXPECT_EQ(kbl_nmx_update_set_program_smp(update, 1, &error), 17u);
    EXPECT_STREQ(error.message, "program_smp is not available.");
    EXPECT_EQ(kbl_nmx_update_set_pretend(update, 1, nullptr), 0u);
}

TEST_F(update_operation, pretend_run_programs_nothing_and_reports_each_stage) {
    start();
    ASSERT_EQ(create(archives.build()), 0u) << error.message;
    ASSERT_EQ(kbl_nmx_update_set_pretend(update, 1, nullptr), 0u);
    kbl_op_start(update, nullptr);
    EXPECT_EQ(kbl_op_wait_for_result(update, &error), 0u) << error.message;
    EXPECT_EQ(kbl_nmx_update_fpga_result(update, nullptr), 1u);
    EXPECT_EQ(kbl_nmx_update_version_result(update, nullptr), 1u);
    EXPECT_EQ(kbl_op_get_progress_percent(update), 100u);
}

}  // namespace
