// Object-type names of the filter language.
#include <gtest/gtest.h>

#include "lib/qvo_mgmt/mobj/object_types.h"

namespace qvo {
namespace {

TEST(filter_names, spellings_by_rule_and_exceptions) {
    struct {
        const char* text;
        std::int32_t type;
    } cases[] = {
        {"host", 1},
        {"Host", 1},
        {"hOST", 0},
        {"agent", 1},
        {"AGENT", 1},
        {"Operation", 5},
        {"alert_trigger", 9},
        {"PCI Adapter", 6},
        {"labelassoc", 3},
        {"label assoc", 0},
        {"", 0},
        {"FileSystem", 29},
        {"filesystem", 29},
        {"FILE_SYSTEM", 29},
        {"VSU", 13},
        {"Vsu", 13},
        {"T10Pi", 80},
        {"T10PI", 80},
        {"T10pi", 0},
        {"oskadim", 2},
        {"PoolVolume", 28},
        {"vsu_x", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(managed_object_type::from_filter_name(c.text), c.type) << c.text;
    EXPECT_EQ(*managed_object_type::to_filter_name(80), "t10pi");
    EXPECT_EQ(*managed_object_type::to_filter_name(28), "pool_volume");
    EXPECT_FALSE(managed_object_type::to_filter_name(7));
    EXPECT_FALSE(managed_object_type::to_filter_name(0));
}

}  // namespace
}  // namespace qvo
