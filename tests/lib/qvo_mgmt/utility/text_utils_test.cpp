#include "lib/qvo_mgmt/utility/text_utils.h"

#include <gtest/gtest.h>

#include <regex>

#include "lib/qvo_mgmt/utility/json_helpers.h"

namespace qvo {
namespace {

TEST(string_trim, strips_only_the_outer_blank_characters) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"  application/json \r\n", "application/json"},
        {" a b ", "a b"},
        {"\f\t", ""},
        {"", ""},
        {"plain", "plain"},
        {"\vx\v", "\vx\v"},  // vertical tab is not in the set
    };
    for (const auto& c : cases) EXPECT_EQ(string_trim(c.in), c.out) << c.in;
}

TEST(comma_lists, join_keeps_container_order_and_sets_sort) {
    EXPECT_EQ(join_csv(std::list<std::string>{"b", "a"}), "b,a");
    EXPECT_EQ(join_csv(std::set<std::string>{"b", "a"}), "a,b");
    EXPECT_EQ(join_csv(std::vector<std::string>{}), "");
    EXPECT_EQ(join_csv(std::vector<std::shared_ptr<std::string>>{
                  std::make_shared<std::string>("a"), std::make_shared<std::string>("b"),
                  std::make_shared<std::string>("c")}),
              "a,b,c");
    EXPECT_EQ(join_csv(std::list<std::shared_ptr<std::string>>{std::make_shared<std::string>("x")}),
              "x");
}

TEST(comma_lists, split_drops_empty_pieces_and_keeps_spaces) {
    std::list<std::string> pieces;
    split_csv(",a,,b,", pieces);
    EXPECT_EQ(pieces, (std::list<std::string>{"a", "b"}));
    pieces.clear();
    split_csv("", pieces);
    EXPECT_TRUE(pieces.empty());
    split_csv("x, y", pieces);
    EXPECT_EQ(pieces, (std::list<std::string>{"x", " y"}));
    std::set<std::string> unique;
    split_csv("b,a,b", unique);
    EXPECT_EQ(unique, (std::set<std::string>{"a", "b"}));
    std::vector<std::string> tokens{"kept"};
    tokenize("a;b c", tokens, "; ");
    EXPECT_EQ(tokens, (std::vector<std::string>{"kept", "a", "b", "c"}));
}

TEST(flags_to_string, names_entries_sharing_a_bit_in_table_order) {
    const flag_name commands[] = {{0x1, "ATTACH_NMX"},    {0x2, "DETACH_NMX"}, {0x4, "FORMAT_NMX"},
                                  {0x8, "UPDATE_FW_NMX"}, {0x0, "NONE"},       {0x30, "BOTH"}};
    EXPECT_EQ(flags_to_string(commands, 6, 0xC), "FORMAT_NMX, UPDATE_FW_NMX");
    EXPECT_EQ(flags_to_string(commands, 6, 0), "");
    EXPECT_EQ(flags_to_string(commands, 6, 0x10), "BOTH");
    EXPECT_EQ(flags_to_string(commands, 6, ~0ull),
              "ATTACH_NMX, DETACH_NMX, FORMAT_NMX, UPDATE_FW_NMX, BOTH");
}

TEST(make_uuid_string, gives_distinct_lower_case_uuid_texts) {
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    const std::string a = make_uuid_string(), b = make_uuid_string();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
}

TEST(json_member_or_default, fills_missing_and_null_members_only) {
    Json::Value object(Json::objectValue);
    object["limit"] = 5;
    EXPECT_EQ(json_member_or_default(object, "limit", 10).asInt(), 5);
    EXPECT_EQ(object["limit"].asInt(), 5);

    Json::Value empty(Json::objectValue);
    EXPECT_EQ(json_member_or_default(empty, "limit", 10).asInt(), 10);
    EXPECT_EQ(empty["limit"].asInt(), 10);

    Json::Value null_member(Json::objectValue);
    null_member["limit"] = Json::Value();
    EXPECT_EQ(json_member_or_default(null_member, "limit", 10).asInt(), 10);
    EXPECT_EQ(null_member["limit"].asInt(), 10);
}

}  // namespace
}  // namespace qvo
