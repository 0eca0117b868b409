// Start-up, driver presence, destruction and the host handle.
#include <gtest/gtest.h>

#include "kbl/fake_driver.h"
#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "platform/win32/registry.h"
#include "platform/win32/wide_text.h"

namespace kbl {
namespace {

class library : public ::testing::Test {
protected:
    void TearDown() override { kbl_fini(); }
    test::fake_driver driver;
};

TEST_F(library, without_a_driver_init_reports_it_not_loaded) {
    qvo_error e{};
    EXPECT_EQ(kbl_init(0, &e), 27u);
    EXPECT_STREQ(e.message, "The driver is not loaded.");
    EXPECT_FALSE(kbl_is_driver_loaded());
}

TEST_F(library, init_checks_the_first_device_that_opens) {
    driver.add_card(3);
    qvo_error e{};
    EXPECT_EQ(kbl_init(0, &e), 0u);
    EXPECT_TRUE(kbl_is_driver_loaded());
    const auto& names = driver.opened_names();
    EXPECT_EQ(names.front(), "\\\\.\\zdv0");
    EXPECT_EQ(driver.card(3).asked[23], 1);  // the device's API version, checked once
    EXPECT_EQ(driver.open_handles(), 0);
}

TEST_F(library, an_incompatible_api_fails_init_with_29) {
    driver.add_card(0).answer(23, test::record_builder(8).at<std::uint32_t>(0, 113).at<std::uint32_t>(4, 1));
    qvo_error e{};
    EXPECT_EQ(kbl_init(0, &e), 29u);
    EXPECT_STREQ(e.message, "API version mismatch between device(s) and the Veltrano driver.");
}

TEST_F(library, a_device_without_an_api_answer_passes_init) {
    driver.add_card(0);  // request 23 unknown to this card
    EXPECT_EQ(kbl_init(0, nullptr), 0u);
}

TEST_F(library, destroy_clears_the_pointer_and_refuses_null) {
    driver.add_card(0);
    ASSERT_EQ(kbl_init(0, nullptr), 0u);
    kbl_handle* host = nullptr;
    ASSERT_EQ(kbl_host_create(&host, nullptr), 0u);
    qvo_error e{};
    EXPECT_EQ(kbl_destroy(&host, &e), 0u);
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(kbl_destroy(&host, &e), 1u);
    EXPECT_STREQ(e.message, "Invalid handle.");
}

TEST_F(library, fini_without_init_is_harmless) {
    kbl_fini();
    kbl_fini();
}

TEST_F(library, host_reports_driver_memory_and_no_trim) {
    driver.add_card(0);
    ASSERT_EQ(kbl_init(0, nullptr), 0u);
    kbl_handle* host = nullptr;
    ASSERT_EQ(kbl_host_create(&host, nullptr), 0u);
    qvo_error e{};
    EXPECT_TRUE(kbl_has_driver_loaded(host, &e));
    EXPECT_EQ(kbl_driver_loaded(host, &e), 1);
    EXPECT_GT(kbl_ram_total_physical_bytes(host, &e), 0u);
    EXPECT_EQ(e.code, 0u);
    const std::uint64_t available = kbl_ram_available_physical_bytes(host, &e);
    kbl_clear_cache(host, nullptr);
    EXPECT_EQ(kbl_ram_available_physical_bytes(host, &e), available);  // read once per handle

    EXPECT_FALSE(kbl_has_veltra_trim_running(host, &e));
    EXPECT_EQ(e.code, 18u);
    EXPECT_EQ(kbl_os_trim_active(host, &e), 0);
    EXPECT_EQ(e.code, 18u);
    EXPECT_EQ(kbl_set_trim_enabled(host, 1, &e), 5u);
    EXPECT_STREQ(e.message, "Attribute 389 is not settable for object host.");
    EXPECT_FALSE(kbl_is_handle_open(host, &e));
    EXPECT_EQ(e.code, 20u);
    char** paths = nullptr;
    std::uint16_t count = 7;
    EXPECT_EQ(kbl_persistent_paths(host, &paths, &count, &e), 1u);
    kbl_destroy(&host, nullptr);
}

TEST_F(library, the_driver_flag_is_sampled_at_the_first_load) {
    kbl_handle* host = nullptr;
    ASSERT_EQ(kbl_host_create(&host, nullptr), 0u);
    EXPECT_EQ(kbl_driver_loaded(host, nullptr), 0);
    driver.add_card(0);
    EXPECT_EQ(kbl_driver_loaded(host, nullptr), 0);
    kbl_clear_cache(host, nullptr);
    EXPECT_EQ(kbl_driver_loaded(host, nullptr), 1);
    kbl_destroy(&host, nullptr);
}

TEST_F(library, access_code_is_a_setting) {
    driver.add_card(0);
    EXPECT_EQ(kbl_init(default_access_code, nullptr), 0u);
    EXPECT_TRUE(client_has_access());
    kbl_fini();

    HKEY key = nullptr;
    const std::u16string path = qvo::win32::to_wide("SOFTWARE\\qvo\\kbl");
    const std::u16string name = qvo::win32::to_wide("AccessCode");
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path.c_str()), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD code = 0x1234;
    ASSERT_EQ(RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name.c_str()), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&code), sizeof(code)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(kbl_init(default_access_code, nullptr), 0u);
    EXPECT_FALSE(client_has_access());
    kbl_fini();
    EXPECT_EQ(kbl_init(0x1234, nullptr), 0u);
    EXPECT_TRUE(client_has_access());
}

}  // namespace
}  // namespace kbl

namespace kbl {
namespace {

// With the platform's own device calls and no driver host serving the
// device folder, nothing opens.
TEST(library_without_driver_host, reports_the_driver_as_not_loaded) {
    qvo_error e{};
    EXPECT_EQ(kbl_init(0, &e), 27u);
    EXPECT_STREQ(e.message, "The driver is not loaded.");
    EXPECT_FALSE(kbl_is_driver_loaded());
    kbl_handle* cursor = nullptr;
    EXPECT_FALSE(kbl_nmx_iterate(&cursor, true, &e));
    EXPECT_EQ(cursor, nullptr);
    kbl_handle* h = nullptr;
    EXPECT_EQ(kbl_nmx_create_by_index(0, &h, &e), 2u);
    EXPECT_EQ(h, nullptr);
    kbl_fini();
}

}  // namespace
}  // namespace kbl
