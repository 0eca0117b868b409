#include "lib/qvo_mgmt/mobj/update_intervals.h"

#include <gtest/gtest.h>

#include "lib/qvo_mgmt/mobj/mgmt_type_callbacks.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

std::shared_ptr<ini_parser> settings_with(const test::temp_dir& dir, const std::string& text) {
    test::write_file(dir / "update_intervals.ini", text);
    return std::make_shared<ini_parser_impl>(
        std::make_shared<const std::string>((dir / "update_intervals.ini").string()));
}

TEST(update_interval_settings, defaults_without_a_file) {
    auto none = std::make_shared<ini_parser_impl>(nullptr);
    struct row {
        const char* setting;
        int seconds;
    } rows[] = {{"kbl:nmx", 15},          {"kbl_os:disk", 3600}, {"nmx:nmx_state", 1},
                {"kbl_trelm:target", 60}, {"frw:zov", 86400},    {"host:host_dynamic_data", 300},
                {"kbl:unknown", 0}};
    for (const auto& r : rows) EXPECT_EQ(update_interval(none, r.setting), r.seconds) << r.setting;
    EXPECT_EQ(update_interval(nullptr, "kbl:nmx"), 15);
}

TEST(update_interval_settings, a_file_changes_only_what_it_names) {
    test::temp_dir dir;
    auto settings = settings_with(dir, "[kbl]\nnmx = 60\nvsu = 0\nadapter = soon\n");
    EXPECT_EQ(update_interval(settings, "kbl:nmx"), 60);
    EXPECT_EQ(update_interval(settings, "kbl:vsu"), 0);       // timed re-listing off
    EXPECT_EQ(update_interval(settings, "kbl:adapter"), 15);  // not a number: the default
    EXPECT_EQ(update_interval(settings, "kbl_os:disk"), 3600);
    EXPECT_EQ(update_interval(settings, "nmx:nmx_state"), 1);
}

TEST(update_interval_settings, field_groups_are_read_once_per_process) {
    clear_field_group_intervals_for_test();
    test::temp_dir dir;
    EXPECT_EQ(
        field_group_interval(settings_with(dir, "[nmx]\nnmx_health = 30\n"), "nmx:nmx_health"), 30);
    EXPECT_EQ(field_group_interval(nullptr, "nmx:nmx_health"), 30);
    EXPECT_EQ(field_group_interval(nullptr, "nmx:nmx_groomer"), 300);
    clear_field_group_intervals_for_test();
}

TEST(management_type_callbacks, operations_recache_and_all_types) {
    auto ops = std::make_shared<std::set<managed_object_type>>();
    mgmt_operation_types(ops);
    EXPECT_EQ(*ops, (std::set<managed_object_type>{16}));

    test::temp_dir dir;
    EXPECT_EQ(mgmt_recache_interval(12, std::make_shared<ini_parser_impl>(nullptr)), 30u);
    EXPECT_EQ(mgmt_recache_interval(12, settings_with(dir, "[mgmt]\nagent_push_info=5\n")), 5u);
    EXPECT_EQ(mgmt_recache_interval(1, settings_with(dir, "[mgmt]\nagent_push_info=5\n")), 0u);

    auto all = all_managed_object_types();
    EXPECT_EQ(all->size(), 70u);
    EXPECT_TRUE(all->count(0) && all->count(80) && !all->count(7));
    all->clear();
    EXPECT_EQ(all_managed_object_types()->size(), 70u);
}

}  // namespace
}  // namespace qvo
