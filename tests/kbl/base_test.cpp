// The library's base layer and the names attributes are shown under.
#include <gtest/gtest.h>

#include "kbl/attribute_table.h"
#include "kbl/error_table.h"
#include "kbl/kbl.h"
#include "kbl/library_state.h"

namespace kbl {
namespace {

TEST(base_layer, fills_the_messages_once_and_keeps_them) {
    reset_error_tables_for_test();
    qvo_error e{};
    e.code = 99;
    EXPECT_EQ(kbl_base_init(default_access_code, &e), 0u);
    EXPECT_EQ(e.code, 0u);
    EXPECT_STREQ(error_message(32), "The device is busy.");
    EXPECT_EQ(kbl_base_init(0, nullptr), 0u);
    EXPECT_FALSE(client_has_access());  // the base's code unlocks nothing
    kbl_base_fini();
    kbl_base_fini();
    EXPECT_STREQ(error_message(32), "The device is busy.");
}

TEST(attribute_names, restricted_rows_are_hidden_while_locked) {
    const struct {
        std::uint32_t attribute;
        bool unlocked;
        const char* name;
    } cases[] = {
        {0, false, "none"},
        {145, false, "internal data"},
        {145, true, "auto_online_all_vsu"},
        {146, true, "internal data"},
        {430, true, "internal data"},
        {4294967295u, true, "internal data"},
    };
    for (const auto& c : cases) {
        set_client_access_code(c.unlocked ? library_access_code() : 0);
        EXPECT_STREQ(attribute_name(c.attribute), c.name) << c.attribute;
    }
    set_client_access_code(0);
}

}  // namespace
}  // namespace kbl
