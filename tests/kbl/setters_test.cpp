// Writes that reach the card: beacon, preallocation and the selected LEB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "card_records.h"
#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "platform/win32/registry.h"
#include "platform/win32/wide_text.h"

namespace kbl {
namespace {

class setters : public ::testing::Test {
protected:
    void SetUp() override {
        test::typical_card(driver.add_card(0));
        test::stateful_beacon(driver.card(0), &beacon_commands);
        ASSERT_EQ(kbl_init(default_access_code, nullptr), 0u);
        ASSERT_EQ(kbl_nmx_create_by_index(0, &h, nullptr), 0u);
    }
    void TearDown() override {
        kbl_destroy(&h, nullptr);
        kbl_fini();
    }
    test::fake_driver driver;
    int beacon_commands = 0;
    kbl_handle* h = nullptr;
};

TEST_F(setters, beacon_reaches_the_card_and_the_cache) {
    EXPECT_EQ(kbl_beacon_state(h, nullptr), 0);
    EXPECT_EQ(kbl_set_beacon_state(h, 255, nullptr), 0u);
    EXPECT_EQ(kbl_beacon_state(h, nullptr), 255);  // the written byte, as given
    kbl_clear_cache(h, nullptr);
    EXPECT_EQ(kbl_beacon_state(h, nullptr), 1);  // what the card reports
    EXPECT_EQ(kbl_set_beacon_state(h, 0, nullptr), 0u);
    kbl_clear_cache(h, nullptr);
    EXPECT_EQ(kbl_beacon_state(h, nullptr), 0);
    EXPECT_EQ(driver.open_handles(), 0);
}

TEST_F(setters, a_refused_beacon_keeps_the_cached_value) {
    EXPECT_EQ(kbl_beacon_state(h, nullptr), 0);
    driver.card(0).fail(17, 170);
    qvo_error e{};
    EXPECT_EQ(kbl_set_beacon_state(h, 1, &e), 32u);
    EXPECT_EQ(kbl_beacon_state(h, nullptr), 0);
    driver.remove_card(0);
    EXPECT_EQ(kbl_set_beacon_state(h, 1, &e), 2u);
    EXPECT_STREQ(e.message, "Device not found.");
}

TEST_F(setters, selected_leb_picks_the_erase_count) {
    auto& card = driver.card(0);
    card.handlers[136] = [](std::uint8_t* r, std::uint32_t) {
        const std::uint32_t n = get<std::uint32_t>(r, 4);
        for (std::uint32_t i = 0; i < n; ++i) put<std::uint32_t>(r, 16 + 4 * i, 1000 + i);
        return 0u;
    };
    EXPECT_EQ(kbl_selected_leb(h, nullptr), 0u);
    EXPECT_EQ(kbl_selected_leb_erase_count(h, nullptr), 1000u);
    EXPECT_EQ(kbl_set_selected_leb(h, 99, nullptr), 0u);
    EXPECT_EQ(kbl_selected_leb_erase_count(h, nullptr), 1099u);
    EXPECT_EQ(card.asked[136], 1);  // the table is read once
    EXPECT_EQ(kbl_set_selected_leb(h, 100, nullptr), 0u);
    qvo_error e{};
    EXPECT_EQ(kbl_selected_leb_erase_count(h, &e), 0u);
    EXPECT_EQ(e.code, 22u);
    EXPECT_STREQ(e.message, "Selected LEB is invalid / out of range.");
    EXPECT_EQ(kbl_set_selected_leb(h, 4294967295u, nullptr), 0u);
    kbl_clear_cache(h, nullptr);
    EXPECT_FALSE(kbl_has_selected_leb(h, nullptr));
}

// Answers the preallocation parameter from a text the test holds.
void preallocation_parameter(test::fake_card& card, std::shared_ptr<std::string> list, int* sets) {
    card.handlers[54] = [list](std::uint8_t* r, std::uint32_t) {
        if (std::strcmp(reinterpret_cast<char*>(r), "QVO_PREALLOCATE_MEMORY") != 0) return 1168u;
        put<std::uint32_t>(r, 4396, 2);
        std::memset(r + 4664, 0, 4224);
        std::memcpy(r + 4664, list->c_str(), list->size());
        return 0u;
    };
    card.handlers[55] = [list, sets](std::uint8_t* r, std::uint32_t) {
        *list = reinterpret_cast<const char*>(r + 88);
        ++*sets;
        return 0u;
    };
}

std::string registry_value() {
    HKEY key = nullptr;
    const std::u16string path = qvo::win32::to_wide("SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters");
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path.c_str()), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    char value[256] = {};
    DWORD size = sizeof(value), type = 0;
    RegQueryValueExA(key, "QVO_PREALLOCATE_MEMORY", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    return value;
}

TEST_F(setters, preallocation_edits_the_serial_list) {
    auto list = std::make_shared<std::string>("");
    int sets = 0;
    preallocation_parameter(driver.card(0), list, &sets);
    EXPECT_EQ(kbl_prealloc_enabled(h, nullptr), 0);
    EXPECT_EQ(kbl_set_prealloc_enabled(h, 1, nullptr), 0u);
    EXPECT_EQ(*list, std::string(",") + test::card_serial);
    EXPECT_EQ(registry_value(), *list);
    EXPECT_EQ(kbl_prealloc_enabled(h, nullptr), 1);
    EXPECT_EQ(kbl_set_prealloc_enabled(h, 1, nullptr), 0u);  // already listed: nothing written
    EXPECT_EQ(sets, 1);

    const std::string s = test::card_serial;
    struct row {
        std::string before, after;
    };
    const row rows[] = {
        {"AAA," + s + "0," + s, "AAA," + s + "0"},  // items compare whole
        {s + ",B", "B"},
        {"A,," + s, "A,"},
        {s + ",X," + s, "X"},
    };
    for (const auto& r : rows) {
        *list = r.before;
        kbl_clear_cache(h, nullptr);
        EXPECT_EQ(kbl_set_prealloc_enabled(h, 0, nullptr), 0u);
        EXPECT_EQ(*list, r.after) << r.before;
    }
    kbl_clear_cache(h, nullptr);
    EXPECT_EQ(kbl_prealloc_enabled(h, nullptr), 0);
}

TEST_F(setters, a_read_only_parameter_is_not_stored_in_the_registry) {
    auto list = std::make_shared<std::string>("");
    int sets = 0;
    preallocation_parameter(driver.card(0), list, &sets);
    auto get = driver.card(0).handlers[54];
    driver.card(0).handlers[54] = [get](std::uint8_t* r, std::uint32_t n) {
        const std::uint32_t result = get(r, n);
        put<std::uint32_t>(r, 164, 1);
        return result;
    };
    EXPECT_EQ(kbl_set_prealloc_enabled(h, 1, nullptr), 0u);
    EXPECT_EQ(sets, 1);
    EXPECT_EQ(registry_value(), "<no key>");
}

}  // namespace
}  // namespace kbl
