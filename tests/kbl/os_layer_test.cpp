// The storage layer's disks over a fixture of the host's storage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kbl/kbl.h"
#include "kbl/kbl_os.h"
#include "kbl/kbl_os_disk.h"
#include "kbl/library_state.h"
#include "support/temp_dir.h"

namespace kbl_os {
namespace {

class os_layer : public ::testing::Test {
protected:
    void SetUp() override {
        qvo::test::write_file(places / "host.json", R"({
          "disks": [
            {"name": "sda", "vendor": "ABC", "product": "Disk 2", "revision": "1.0", "serial": "XY,Z",
             "address": "Port1", "size_bytes": 1048576, "sector_size_bytes": 512},
            {"name": "zda", "vendor": "Veltra", "product": "VSU", "serial": "unit-7",
             "size_bytes": 4096000, "sector_size_bytes": 4096},
            {"name": "sdc"}],
          "volumes": {"C:\\": "\\\\?\\Volume{42}\\"}})");
        setenv("QVO_STORAGE_FIXTURE", (places / "host.json").c_str(), 1);
        ASSERT_EQ(kbl_os_init(kbl::library_access_code(), nullptr), 0u);
    }
    void TearDown() override {
        for (kbl_handle*& h : handles) kbl_os_destroy(&h, nullptr);
        kbl_os_fini();
        unsetenv("QVO_STORAGE_FIXTURE");
    }
    kbl_handle* by_path(const char* path, std::uint64_t expected = 0) {
        kbl_handle* h = nullptr;
        EXPECT_EQ(kbl_os_disk_create_handle_by_path(&h, nullptr, path), expected) << path;
        if (h) handles.push_back(h);
        return h;
    }
    qvo::test::temp_dir places;
    std::vector<kbl_handle*> handles;
};

TEST(device_paths, resolve_to_one_canonical_form) {
    qvo::test::temp_dir places;
    qvo::test::write_file(places / "host.json", R"({"volumes": {"C:\\": "\\\\?\\Volume{42}\\"}})");
    setenv("QVO_STORAGE_FIXTURE", (places / "host.json").c_str(), 1);
    struct row {
        const char* name;
        int result;
        const char* path;
    };
    const std::string long_name(256, 'x');
    const row rows[] = {
        {"C:", 0, "\\\\.\\Volume{42}"},       {"c:\\", 0, "\\\\.\\Volume{42}"},
        {"D:", -22, ""},                      {"/DEV/ZDV3", 0, "\\\\.\\ZDV3"},
        {"\\\\.\\Zdv1", 0, "\\\\.\\Zdv1"},    {"sda", 0, "\\\\.\\sda"},
        {"\\\\.\\sda\\", 0, "\\\\.\\sda"},    {"\\\\?\\sda", 0, "\\\\.\\sda"},
        {"\\\\.\\", 0, "\\\\.\\\\\\."},       {long_name.c_str(), -22, ""},
    };
    for (const auto& r : rows) {
        char out[260] = {};
        EXPECT_EQ(resolve_device_path(out, r.name), r.result) << r.name;
        if (r.result == 0) {
            EXPECT_STREQ(out, r.path) << r.name;
        }
    }
    unsetenv("QVO_STORAGE_FIXTURE");
}

TEST_F(os_layer, a_walk_lists_every_disk_with_its_identity) {
    std::vector<std::string> uids;
    std::vector<bool> flash;
    kbl_handle* cursor = nullptr;
    qvo_error e{};
    while (kbl_os_disk_iterate(&cursor, true, &e)) {
        uids.push_back(kbl_os_persistent_uid(cursor, nullptr));
        flash.push_back(kbl_os_is_nmx(cursor, nullptr));
    }
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(e.code, 0u);
    EXPECT_EQ(uids, (std::vector<std::string>{"ABC_Disk_2_1.0_XY_Z_Port1", "Veltra_VSU_unit-7", ""}));
    EXPECT_EQ(flash, (std::vector<bool>{false, true, false}));
}

TEST_F(os_layer, disks_are_found_by_any_form_of_their_path) {
    kbl_handle* h = by_path("\\\\.\\SDA\\");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(kbl_os_device_name(h, nullptr), "sda");
    EXPECT_STREQ(kbl_os_device_path(h, nullptr), "\\\\?\\sda");
    EXPECT_STREQ(kbl_os_serial_number(h, nullptr), "XY,Z");
    EXPECT_EQ(kbl_os_size_bytes(h, nullptr), 1048576u);
    EXPECT_EQ(kbl_os_sector_count(h, nullptr), 2048u);
    by_path("\\\\?\\zda");
    by_path("C:", 2);
    by_path("sdz", 2);
    EXPECT_TRUE(kbl_os_is_disk("sda"));
    EXPECT_TRUE(kbl_os_is_disk("\\\\?\\ZDA"));
    EXPECT_FALSE(kbl_os_is_disk("sdz"));
}

TEST_F(os_layer, copies_compare_equal_and_disks_order_by_uid) {
    kbl_handle* a = by_path("sda");
    kbl_handle* b = by_path("zda");
    kbl_handle* c = by_path("sdc");
    kbl_handle* copy = nullptr;
    ASSERT_EQ(kbl_os_disk_create_by_copy(a, &copy, nullptr), 0u);
    handles.push_back(copy);
    EXPECT_EQ(kbl_os_compare_disk(a, copy), 0);
    EXPECT_EQ(kbl_os_compare_disk(a, b), -1);
    EXPECT_EQ(kbl_os_compare_disk(b, a), 1);
    EXPECT_EQ(kbl_os_compare_disk(c, c), 0);  // no uid on either side
    kbl_handle* out = nullptr;
    EXPECT_EQ(kbl_os_disk_create_by_copy(nullptr, &out, nullptr), 1u);
}

TEST_F(os_layer, what_the_platform_does_not_give_is_missing) {
    kbl_handle* h = by_path("sda");
    qvo_error e{};
    EXPECT_FALSE(kbl_os_has_vendor(h, &e));
    EXPECT_EQ(e.code, 17u);
    EXPECT_STREQ(e.message, "vendor is not available.");
    EXPECT_STREQ(kbl_os_vendor(h, &e), "");
    EXPECT_EQ(e.code, 0u);
    EXPECT_FALSE(kbl_os_has_device_major(h, &e));
    EXPECT_EQ(kbl_os_physical_extent_count(h, &e), 0u);
    EXPECT_EQ(e.code, 20u);
    char** paths = nullptr;
    std::uint16_t count = 3;
    EXPECT_EQ(kbl_os_persistent_paths(h, &paths, &count, &e), 0u);
    EXPECT_EQ(count, 0u);
}

TEST_F(os_layer, shared_availability_answers_through_the_handle) {
    kbl_handle* h = by_path("sda");
    qvo_error e{};
    EXPECT_TRUE(kbl_os_has_device_name(h, &e));
    EXPECT_TRUE(kbl_has_board_name(h, &e));  // attribute 5 in both tables
    EXPECT_EQ(kbl_os_clear_cache(h, &e), 0u);
    EXPECT_TRUE(kbl_os_has_size_bytes(h, &e));
    kbl_handle* host = nullptr;
    kbl_host_create(&host, nullptr);
    handles.push_back(host);
    EXPECT_EQ(kbl_os_clear_cache(host, &e), 1u);
    EXPECT_STREQ(kbl_os_device_name(host, &e), "");
    EXPECT_EQ(e.code, 20u);
}

TEST_F(os_layer, guarded_values_need_the_access_code) {
    kbl_os_fini();
    ASSERT_EQ(kbl_os_init(7, nullptr), 0u);
    kbl_handle* h = by_path("zda");
    qvo_error e{};
    EXPECT_FALSE(kbl_os_is_nmx(h, &e));
    EXPECT_EQ(e.code, 17u);
    EXPECT_STREQ(e.message, "is_nmx is not available.");
    EXPECT_STREQ(kbl_os_device_name(h, &e), "zda");  // not guarded
    EXPECT_EQ(kbl_os_init(kbl::library_access_code(), nullptr), 0u);  // started: the code stays
    EXPECT_FALSE(kbl_os_is_nmx(h, &e));
}

}  // namespace
}  // namespace kbl_os
