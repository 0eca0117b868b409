#include "lib/qvo_mgmt/mobj/mobj_bucket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sample_table.h"

namespace qvo::test {
namespace {

sample_bucket full() {
    sample_bucket b;
    b.set_text("a");
    b.set_number(1);
    b.set_real(1.5f);
    b.set_state(4);
    b.set_counter(9);
    return b;
}

std::vector<std::uint16_t> ids(const attribute_bitset& s) {
    return s.ids();
}

TEST(mark_attribute_difference_rule, table) {
    struct row {
        bool this_has, other_has, equal;
        bool changed, removed;
    } rows[] = {
        {true, false, false, false, true},   {true, false, true, false, true},
        {false, false, false, false, false}, {true, true, true, false, false},
        {true, true, false, true, false},    {false, true, false, true, false},
    };
    for (const auto& r : rows) {
        attribute_bitset changed, removed;
        mark_attribute_difference(r.this_has, r.other_has, r.equal, changed, removed, 401);
        EXPECT_EQ(changed.test(401), r.changed);
        EXPECT_EQ(removed.test(401), r.removed);
        EXPECT_EQ(changed.count() + removed.count(), size_t(r.changed || r.removed));
    }
}

TEST(data_class_diff, against_itself_marks_only_a_not_a_number) {
    auto a = full();
    attribute_bitset changed, removed;
    a.diff(a, changed, removed);
    EXPECT_TRUE(changed.none());
    EXPECT_TRUE(removed.none());

    a.set_real(std::numeric_limits<float>::quiet_NaN());
    a.diff(a, changed, removed);
    EXPECT_EQ(ids(changed), (std::vector<std::uint16_t>{403}));
    EXPECT_TRUE(removed.none());
}

TEST(data_class_diff, presence_and_value_changes_go_to_the_right_set) {
    auto old_rec = full();
    auto new_rec = full();
    new_rec.clear_attribute(401);
    new_rec.set_number(2);
    attribute_bitset changed, removed;
    old_rec.diff(new_rec, changed, removed);
    EXPECT_EQ(ids(changed), (std::vector<std::uint16_t>{402}));
    EXPECT_EQ(ids(removed), (std::vector<std::uint16_t>{401}));

    attribute_bitset changed2, removed2;
    new_rec.diff(old_rec, changed2, removed2);  // the reverse order
    EXPECT_EQ(ids(changed2), (std::vector<std::uint16_t>{401, 402}));
    EXPECT_TRUE(removed2.none());

    sample_bucket e1, e2;
    attribute_bitset c3, r3;
    e1.diff(e2, c3, r3);  // both lack everything
    EXPECT_TRUE(c3.none() && r3.none());
}

TEST(data_class_presence, present_attributes_and_cleared_values) {
    sample_bucket b;
    EXPECT_TRUE(b.present_attributes()->none());
    b.set_text("x");
    b.set_counter(7);
    EXPECT_EQ(ids(*b.present_attributes()), (std::vector<std::uint16_t>{401, 2109}));

    b.clear_attribute(2109);
    EXPECT_FALSE(b.has_attribute(2109));
    EXPECT_EQ(ids(*b.present_attributes()), (std::vector<std::uint16_t>{401}));
    EXPECT_EQ(b.get_u64(2109), 7u);  // the value stays behind the cleared flag
}

TEST(data_class_access, ids_of_another_type_answer_defaults_and_change_nothing) {
    auto b = full();
    EXPECT_EQ(b.get_string(23), nullptr);
    EXPECT_EQ(b.get_u32(401), 0u);
    EXPECT_EQ(b.get_float(402), 0.0f);
    EXPECT_EQ(b.get_i64(404), 0);
    b.set_string(23, std::make_shared<const std::string>("y"));
    b.set_u16(402, 5);
    b.clear_attribute(24);
    EXPECT_EQ(b.present_attributes()->count(), 5u);
    EXPECT_EQ(b.get_u32(402), 1u);
}

TEST(data_class_equals, only_complete_identical_records_are_equal) {
    sample_bucket e1, e2;
    EXPECT_FALSE(e1.equals(e2));
    auto a = full(), b = full();
    EXPECT_TRUE(a.equals(b));
    a.clear_attribute(402);
    b.clear_attribute(402);
    EXPECT_FALSE(a.equals(b));  // identical, but both lack an attribute
    auto c = full();
    c.set_state(8);
    EXPECT_FALSE(full().equals(c));
}

TEST(data_class_merge, first_record_wins_later_ones_fill_gaps) {
    sample_bucket merged;
    auto first = std::make_shared<sample_bucket>();
    first->set_number(10);
    auto second = std::make_shared<sample_bucket>(full());
    merged.merge_missing(first);
    merged.merge_missing(second);
    EXPECT_EQ(merged.get_u32(402), 10u);
    EXPECT_EQ(*merged.get_string(401), "a");
    EXPECT_EQ(merged.get_string(401), second->get_string(401));  // the text is shared
    EXPECT_EQ(merged.present_attributes()->count(), 5u);
}

TEST(data_class_copy, copies_through_the_storage_pair) {
    auto source = full();
    sample_bucket target;
    EXPECT_TRUE(copy_attribute_value(source, 402, target, 402, attribute_storage_u32));
    EXPECT_TRUE(copy_attribute_value(source, 404, target, 2109, attribute_storage_enum));
    EXPECT_FALSE(copy_attribute_value(source, 402, target, 402, attribute_storage_progress));
    EXPECT_EQ(target.get_u32(402), 1u);
    EXPECT_EQ(target.get_u64(2109), 4u);
}

}  // namespace
}  // namespace qvo::test
