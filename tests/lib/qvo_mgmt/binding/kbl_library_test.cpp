#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "kbl_library_fixture.h"
#include "lib/qvo_mgmt/binding/kbl_symbol_table.h"

namespace qvo::test {
namespace {

constexpr const char* not_implemented = "This capability is not currently implemented.";

// Names that the library of this system does not export at all.
constexpr const char* absent_names[] = {
    "kbl_has_ecc_expected_bits",       "kbl_ecc_expected_bits",
    "kbl_has_ecc_correctable_bits",    "kbl_ecc_correctable_bits",
    "kbl_has_ecc_hw_correctable_bits", "kbl_ecc_hw_correctable_bits",
    "kbl_has_leb_range_base",          "kbl_leb_range_base",
    "kbl_has_leb_range_extent",        "kbl_leb_range_extent",
};

const kbl_symbol_entry* entry_named(const std::string& name) {
    for (const auto& e : kbl_symbol_table)
        if (name == e.name) return &e;
    return nullptr;
}

using kbl_library_test = kbl_library_fixture;

TEST_F(kbl_library_test, symbol_table_keeps_one_cell_per_name_in_order) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < kbl_symbol_count; ++i) {
        EXPECT_TRUE(names.insert(kbl_symbol_table[i].name).second) << kbl_symbol_table[i].name;
        EXPECT_EQ(kbl_symbol_table[i].cell, &kbl_function_table[i]);
    }
    EXPECT_STREQ(kbl_symbol_table[0].name, "kbl_init");
    EXPECT_STREQ(kbl_symbol_table[2].name, "kbl_is_driver_loaded");
    EXPECT_STREQ(kbl_symbol_table[883].name, "kbl_vsu_factory_set_vsu_type");
    int without_fallback = 0;
    for (const auto& e : kbl_symbol_table) without_fallback += e.fallback == nullptr;
    EXPECT_EQ(without_fallback, 106);
}

TEST_F(kbl_library_test, backends_share_one_load_and_the_last_release_frees_it) {
    const int before = load_attempts();
    std::unique_ptr<kbl_interface> first(make_kbl_libkbl());
    std::unique_ptr<kbl_interface> second(make_kbl_libkbl());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(load_attempts(), before + 1);

    first.reset();
    // Still loaded for the second: its calls reach the library, which refuses
    // a null handle itself (1) rather than through a fallback (18).
    qvo_error e{};
    EXPECT_FALSE(second->kbl_has_device_path(nullptr, &e));
    EXPECT_EQ(e.code, 1u);
    EXPECT_EQ(load_attempts(), before + 1);

    second.reset();
    std::unique_ptr<kbl_interface> third(make_kbl_libkbl());
    ASSERT_TRUE(third);
    EXPECT_EQ(load_attempts(), before + 2);
}

TEST_F(kbl_library_test, names_the_library_lacks_take_their_fallbacks) {
    std::unique_ptr<kbl_interface> backend(make_kbl_libkbl());
    ASSERT_TRUE(backend);
    for (const char* name : absent_names) {
        const kbl_symbol_entry* entry = entry_named(name);
        ASSERT_TRUE(entry) << name;
        EXPECT_NE(entry->fallback, nullptr) << name;
        EXPECT_EQ(*entry->cell, entry->fallback) << name;
    }
    EXPECT_NE(kbl_function_table[0], kbl_symbol_table[0].fallback) << "kbl_init is exported";

    qvo_error e{};
    EXPECT_FALSE(backend->kbl_has_leb_range_base(nullptr, &e));
    EXPECT_EQ(e.code, 18u);
    EXPECT_STREQ(e.message, not_implemented);
    e = {};
    EXPECT_EQ(backend->kbl_leb_range_base(nullptr, &e), 0u);
    EXPECT_EQ(e.code, 18u);
    // A null record is allowed and left alone.
    EXPECT_FALSE(backend->kbl_has_ecc_expected_bits(nullptr, nullptr));
}

TEST_F(kbl_library_test, hidden_exports_answer_by_family) {
    for (const char* name :
         {"kbl_has_bus_amps", "kbl_bus_amps", "kbl_compare_nmx", "kbl_nmx_iterate", "kbl_init",
          "kbl_destroy", "kbl_op_get_progress_percent", "kbl_fini"})
        win32::hide_shared_library_export_for_test("kbl.dll", name);
    std::unique_ptr<kbl_interface> backend(make_kbl_libkbl());
    ASSERT_TRUE(backend);

    qvo_error e = marked_record();
    EXPECT_FALSE(backend->kbl_has_bus_amps(nullptr, &e));
    EXPECT_EQ(e.code, 18u);
    e = marked_record();
    EXPECT_EQ(backend->kbl_bus_amps(nullptr, &e), 0.0f);
    EXPECT_EQ(e.code, 18u);

    auto* fake = reinterpret_cast<kbl_handle*>(&e);
    EXPECT_EQ(backend->kbl_compare_nmx(fake, fake), 0);

    // No fallback: the backend answers in the call's own record, and an
    // iteration loop ends at once with the cursor as it was.
    kbl_handle* cursor = nullptr;
    e = marked_record();
    EXPECT_FALSE(backend->kbl_nmx_iterate(&cursor, true, &e));
    EXPECT_EQ(e.code, 18u);
    EXPECT_STREQ(e.message, not_implemented);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_FALSE(backend->kbl_nmx_iterate(&cursor, true, nullptr));
    EXPECT_EQ(backend->kbl_op_get_progress_percent(fake), 0);

    e = marked_record();
    EXPECT_EQ(backend->kbl_init(0x51A3B6D8, &e), 18u);
    EXPECT_EQ(e.code, 18u);
    kbl_handle* handle = fake;
    EXPECT_EQ(backend->kbl_destroy(&handle, nullptr), 18u);
    EXPECT_EQ(handle, fake);
    backend->kbl_fini();
}

}  // namespace
}  // namespace qvo::test
