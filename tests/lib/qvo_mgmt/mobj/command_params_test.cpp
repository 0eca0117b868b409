#include "lib/qvo_mgmt/mobj/command_params.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/qvo_mgmt/mobj/attribute_table_provider.h"
#include "map_bucket.h"
#include "sample_table.h"

namespace qvo::test {
namespace {

// Command attributes and an operation type (19) whose standard attributes
// link to them, plus one attribute of every value type.
const attribute_type cmd_uuid =
    make_attr(1, "command:uuid", 5, attribute_kind_text, attribute_storage_string);
const attribute_type cmd_parent =
    make_attr(11, "command:op_parent_obj", 5, attribute_kind_reference, attribute_storage_string);
const attribute_type cmd_params =
    make_attr(897, "command:params", 5, attribute_kind_text, attribute_storage_string);
const attribute_type op_parent = [] {
    auto a = make_attr(300, "nmx_format:op_parent_obj", 19, attribute_kind_reference,
                       attribute_storage_string);
    a.linked = &cmd_parent;
    return a;
}();
const attribute_type op_u8 =
    make_attr(301, "nmx_format:force", 19, attribute_kind_integer, attribute_storage_bool);
const attribute_type op_u16 =
    make_attr(302, "nmx_format:sector", 19, attribute_kind_integer, attribute_storage_u16);
const attribute_type op_u32 =
    make_attr(303, "nmx_format:size", 19, attribute_kind_integer, attribute_storage_u32);
const attribute_type op_u64 =
    make_attr(304, "nmx_format:bytes", 19, attribute_kind_int64, attribute_storage_u64);
const attribute_type op_i64 =
    make_attr(305, "nmx_format:temp", 19, attribute_kind_int64, attribute_storage_i64);
const attribute_type op_text =
    make_attr(306, "nmx_format:name", 19, attribute_kind_text, attribute_storage_string);
const attribute_type op_float =
    make_attr(307, "nmx_format:ratio", 19, attribute_kind_real, attribute_storage_float);
const attribute_type op_enum =
    make_attr(308, "nmx_format:mode", 19, attribute_kind_enumeration, attribute_storage_enum);
const attribute_type op_progress =
    make_attr(309, "nmx_format:progress", 19, attribute_kind_integer, attribute_storage_progress);
const attribute_type op_odd = make_attr(310, "nmx_format:odd", 19, attribute_kind_integer, 42);
const attribute_type* const op_table[] = {
    &cmd_uuid, &cmd_parent, &cmd_params, &op_parent, &op_u8,       &op_u16, &op_u32, &op_u64,
    &op_i64,   &op_text,    &op_float,   &op_enum,   &op_progress, &op_odd, nullptr};

class command_params : public testing::Test {
protected:
    void SetUp() override {
        clear_attribute_table_providers_for_test();
        struct table : table_provider {
            table() : table_provider(op_table) {}
        };
        register_attribute_table_provider(std::make_shared<table>());
    }
    void TearDown() override { clear_attribute_table_providers_for_test(); }
};

TEST_F(command_params, parse_table) {
    struct row {
        const char* text;
        bool ok;
        command_param_list pairs;
    } rows[] = {
        {"1:", true, {{1, ""}}},
        {"5:  x", true, {{5, "x"}}},
        {"5:x  ,6:y", true, {{5, "x  "}, {6, "y"}}},
        {" 5 : x", true, {{5, "x"}}},
        {"7:a\\b", true, {{7, "a\\b"}}},
        {"7:a\\", true, {{7, "a\\"}}},
        {"7:a:b", true, {{7, "a:b"}}},
        {"7:a\\,b\\\\c", true, {{7, "a,b\\c"}}},
        {"007:x", true, {{7, "x"}}},
        {"7:a,7:b", true, {{7, "a"}, {7, "b"}}},
        {"65535:x", true, {{65535, "x"}}},
        {"65536:x", false, {}},
        {"+7:x", false, {}},
        {"-7:x", false, {}},
        {"", false, {}},
        {"   ", false, {}},
        {",7:a", false, {}},
        {"7:a,", false, {}},
        {"7:a,,8:b", false, {}},
        {"7:a,8", false, {}},
        {"7 x", false, {}},
        {"7:caf\xc3\xa9", false, {}},
    };
    for (const auto& r : rows) {
        command_param_list pairs;
        EXPECT_EQ(parse_command_params(r.text, pairs), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(pairs, r.pairs) << r.text;
        }
    }
}

TEST_F(command_params, strings_round_trip_through_the_escapes) {
    for (const std::string value : {"a,b\\c", "a\\,b", "", ",", "\\", "plain", " lead", "x:y"}) {
        command_param_serializer writer;
        writer.add(306, value);
        writer.add(301, std::uint32_t{1});
        command_param_list pairs;
        ASSERT_TRUE(parse_command_params(*writer.text(), pairs)) << *writer.text();
        ASSERT_EQ(pairs.size(), 2u);
        // A leading blank is white space before the value and does not survive.
        EXPECT_EQ(pairs[0].second, value == " lead" ? "lead" : value) << *writer.text();
    }
    command_param_serializer writer;
    writer.add(306, std::string("a,b\\c"));
    EXPECT_EQ(*writer.text(), "306:a\\,b\\\\c");
    EXPECT_EQ(*command_param_serializer().text(), "");
}

TEST_F(command_params, values_convert_by_value_type) {
    struct row {
        const attribute_type* attr;
        const char* text;
        bool ok;
        std::function<bool(const map_bucket&)> check;
    } rows[] = {
        {&op_u8, "255", true, [](auto& b) { return b.get_u8(301) == 255; }},
        {&op_u8, "-1", true, [](auto& b) { return b.get_u8(301) == 255; }},
        {&op_u8, "300", false, nullptr},  // refused, never stored as 44
        {&op_u16, "65535", true, [](auto& b) { return b.get_u16(302) == 65535; }},
        {&op_u16, "65536", false, nullptr},
        {&op_u32, "-1", true, [](auto& b) { return b.get_u32(303) == 4294967295u; }},
        {&op_u32, "+12", true, [](auto& b) { return b.get_u32(303) == 12; }},
        {&op_u32, " 12", false, nullptr},
        {&op_u32, "12a", false, nullptr},
        {&op_u64, "18446744073709551615", true,
         [](auto& b) { return b.get_u64(304) == 18446744073709551615ull; }},
        {&op_u64, "18446744073709551616", false, nullptr},
        {&op_i64, "-9223372036854775808", true,
         [](auto& b) { return b.get_i64(305) == INT64_MIN; }},
        {&op_i64, "9223372036854775808", false, nullptr},
        {&op_enum, "3", true, [](auto& b) { return b.get_u64(308) == 3; }},
        {&op_float, "1.5e3", true, [](auto& b) { return b.get_float(307) == 1500.0f; }},
        {&op_float, "-INF", true, [](auto& b) { return std::isinf(b.get_float(307)); }},
        {&op_float, "nan(x)", true, [](auto& b) { return std::isnan(b.get_float(307)); }},
        {&op_float, "1e40", false, nullptr},
        {&op_float, "0x10", false, nullptr},
        {&op_float, ".", false, nullptr},
        {&op_text, "any thing", true, [](auto& b) { return b.text(306) == "any thing"; }},
        {&op_progress, "5", false, nullptr},
        {&op_odd, "whatever", true, [](auto& b) { return !b.has_attribute(310); }},
        {nullptr, "1", false, nullptr},
    };
    for (const auto& r : rows) {
        auto target = std::make_shared<map_bucket>(19);
        EXPECT_EQ(command_param_deserializer::set_attribute(r.attr, r.text, target), r.ok)
            << r.text;
        if (r.check) {
            EXPECT_TRUE(r.check(*target)) << r.text;
        }
        if (!r.ok && r.attr) {
            EXPECT_FALSE(target->has_attribute(r.attr->id)) << r.text;
        }
    }
}

TEST_F(command_params, a_record_is_written_in_id_order_and_reads_back) {
    auto source = std::make_shared<map_bucket>(19);
    source->set_text(306, "n,1");
    source->set_u8(301, 1);
    source->set_float(307, 1234567.0f);
    source->set_i64(305, -4);
    source->set_u32(309, 50);  // progress: never written
    auto text = bucket_command_param_serializer(source).serialize();
    EXPECT_EQ(*text, "301:1,305:-4,306:n\\,1,307:1.23457e+06");

    auto back = std::make_shared<map_bucket>(19);
    EXPECT_TRUE(visit_command_params(*text, [&](const attribute_type* a, const std::string& v) {
        return command_param_deserializer::set_attribute(a, v, back);
    }));
    EXPECT_EQ(back->text(306), "n,1");
    EXPECT_EQ(back->get_float(307), 1234570.0f);  // six significant digits
    EXPECT_EQ(*bucket_command_param_serializer(std::make_shared<map_bucket>(19)).serialize(), "");
}

TEST_F(command_params, visiting_stops_at_an_unknown_id) {
    std::vector<std::uint16_t> seen;
    auto record = [&](const attribute_type* a, const std::string&) {
        seen.push_back(a->id);
        return true;
    };
    EXPECT_FALSE(visit_command_params("301:1,999:x,302:2", record));
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{301}));
    seen.clear();
    EXPECT_FALSE(visit_command_params("301:1,", record));
    EXPECT_TRUE(seen.empty());  // a parse failure hands on nothing
}

TEST_F(command_params, a_command_fills_its_operation_request) {
    auto command = std::make_shared<map_bucket>(5);
    command->set_text(1, "cmd-1");
    command->set_text(11, "device-7");
    command->set_text(897, "303:4096,306:first,306:second,301:300,302:9");
    auto request = std::make_shared<map_bucket>(19);
    apply_command_to_bucket(command, 19, request);
    EXPECT_EQ(request->text(300), "device-7");  // mirrored from command:op_parent_obj
    EXPECT_EQ(request->get_u32(303), 4096u);
    EXPECT_EQ(request->text(306), "second");    // the last occurrence wins
    EXPECT_FALSE(request->has_attribute(301));  // the bad value stopped the visit
    EXPECT_FALSE(request->has_attribute(302));
    EXPECT_FALSE(request->has_attribute(1));
}

}  // namespace
}  // namespace qvo::test
