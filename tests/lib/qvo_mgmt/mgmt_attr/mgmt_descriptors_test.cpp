// The generated management descriptors: the invariants of the whole list, and
// the generator refusing inconsistent tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "lib/qvo_mgmt/mgmt_attr/mgmt_attributes_gen.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

std::string short_name(const attribute_type& d) { return d.name.substr(d.name.find(':') + 1); }

TEST(MgmtDescriptors, TheListHoldsEveryAttributeOnceWithConsistentLinks) {
    std::set<std::uint16_t> ids;
    std::set<std::string> names;
    std::size_t count = 0;
    for (auto entry = mgmt_attribute_descriptors; *entry; ++entry, ++count) {
        const attribute_type& d = **entry;
        SCOPED_TRACE(d.name);
        EXPECT_TRUE(ids.insert(d.id).second);
        EXPECT_TRUE(names.insert(d.name).second);
        EXPECT_LT(d.id, attribute_id_limit);
        EXPECT_TRUE(d.alias1.empty() && d.alias2.empty());
        const bool is_reference = d.kind == 5 || d.kind == 6;
        EXPECT_EQ(d.target_types != nullptr, is_reference);
        if (d.kind == 6) {
            ASSERT_NE(d.target_type_attribute, nullptr);
        }
        if (d.target_type_attribute) {
            EXPECT_EQ(d.target_type_attribute->object_type, d.object_type);
            EXPECT_EQ(d.target_type_attribute->kind, 8);
        }
        ASSERT_NE(d.linked, nullptr);
        if (d.linked != &d) {
            // Only the bug report mirrors command attributes, of the same short name.
            EXPECT_EQ(d.object_type, 16);
            EXPECT_EQ(d.linked->object_type, 5);
            EXPECT_EQ(short_name(*d.linked), short_name(d));
            EXPECT_EQ(d.linked->kind, d.kind);
            EXPECT_EQ(d.linked->value_type, d.value_type);
            EXPECT_NE(d.linked->id, d.id);
        }
    }
    EXPECT_EQ(count, 151u);
    EXPECT_EQ(count, mgmt_attribute_count);
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), 2109);
    // The only attribute that never travels.
    EXPECT_EQ(mgmt_attr::host_current_command_progress.value_type, attribute_storage_progress);
    EXPECT_EQ(mgmt_attr::bug_report_out_filename.linked, &mgmt_attr::bug_report_out_filename);
    EXPECT_EQ(mgmt_attr::bug_report_status.linked, &mgmt_attr::command_status);
    EXPECT_EQ(mgmt_attr::label_assoc_labelled_obj.target_type_attribute,
              &mgmt_attr::label_assoc_labelled_obj_type);
    EXPECT_EQ(mgmt_attr::alert_history_parent_obj.target_types[0], 6);  // ADAPTER first
}

TEST(MgmtDescriptors, EveryEnumerationAndFlagSetHasAValueNameTable) {
    std::size_t receivers = 0;
    std::set<const attribute_type*> named;
    for (const auto& table : mgmt_attr::value_name_tables) {
        receivers += table.receiver_count;
        for (std::size_t i = 0; i < table.receiver_count; ++i) named.insert(table.receivers[i]);
    }
    EXPECT_EQ(receivers, 26u);
    for (auto entry = mgmt_attribute_descriptors; *entry; ++entry) {
        const bool has_names = (*entry)->kind == 8 || (*entry)->kind == 9;
        EXPECT_EQ(named.count(*entry) == 1, has_names) << (*entry)->name;
    }
}

// The generator stops the build on a table that contradicts itself.
struct bad_table_case {
    const char* what;
    const char* attributes;
    const char* message;
};

const bad_table_case bad_tables[] = {
    {"duplicate id", "type host 1\n1 | a | | 2 | 6 |\n1 | b | | 2 | 6 |\n", "also used"},
    {"id beyond the attribute sets", "type host 1\n2110 | a | | 2 | 6 |\n", "outside"},
    {"unknown value-name table", "type host 1\n1 | a | | 8 | 8 | names=nothing\n",
     "no value-name table"},
    {"names on a text attribute", "type host 1\n1 | a | | 2 | 6 | names=object_type\n",
     "value kinds 8 and 9"},
    {"reference without targets", "type host 1\n1 | a | | 5 | 6 |\n", "value kinds 5 and 6"},
    {"typed reference to a missing companion",
     "type host 1\n1 | a | | 6 | 6 | refers=HOST target=a_type\n", "target a_type"},
    {"mirror without a command attribute", "type bug_report 16\n1 | a | | 2 | 6 | mirrors=command\n",
     "no command:a"},
    {"unknown object type in refers", "type host 1\n1 | a | | 5 | 6 | refers=NOTHING\n",
     "unknown object type"},
    {"a row before any type", "1 | a | | 2 | 6 |\n", "six columns under a type"},
};

TEST(MgmtDescriptors, TheGeneratorRefusesInconsistentTables) {
    test::temp_dir dir("qvo-attr-gen");
    test::write_file(dir / "names.table", "table object_type\n0 NONE\n1 HOST\n");
    for (const auto& c : bad_tables) {
        SCOPED_TRACE(c.what);
        test::write_file(dir / "attrs.table", c.attributes);
        const std::string command = std::string("'") + QVO_PYTHON + "' '" + QVO_MGMT_ATTR_GEN +
                                    "' '" + (dir / "attrs.table").string() + "' '" +
                                    (dir / "names.table").string() + "' '" +
                                    (dir / "out").string() + "' 2> '" +
                                    (dir / "err.txt").string() + "'";
        EXPECT_NE(std::system(command.c_str()), 0);
        EXPECT_NE(test::read_file(dir / "err.txt").find(c.message), std::string::npos)
            << test::read_file(dir / "err.txt");
    }
}

}  // namespace
}  // namespace qvo
