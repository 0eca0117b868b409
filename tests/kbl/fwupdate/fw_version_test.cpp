// Version texts of archives and member names, merges and comparisons.
#include <gtest/gtest.h>

#include "kbl/fw_version.h"

namespace kbl {
namespace {

struct parse_case {
    const char* text;
    int kind;
    std::uint32_t major, minor, micro, revision;
};

TEST(fw_version, parses_texts_and_member_names) {
    const parse_case cases[] = {
        {"1.2.3", 0, 1, 2, 3, 0},       {"1.2.3.4", 1, 1, 2, 3, 4},
        {"rev_4711", 2, 0, 0, 0, 4711}, {"image_2.4.0.bin", 0, 2, 4, 0, 0},  // "bin" ends the count
        {"0x10.2.3", 0, 16, 2, 3, 0},   {"010.1.1", 0, 8, 1, 1, 0},
        {"1.2", -1, 0, 0, 0, 0},        {"1.2.3.4.5", -1, 0, 0, 0, 0},
        {"", -1, 0, 0, 0, 0},           {"x.y", -1, 0, 0, 0, 0},
        {"1.-2.3", 2, 0, 0, 0, 1},  // counting stops at the first token that is no number
    };
    for (const auto& c : cases) {
        fw_version v;
        EXPECT_EQ(parse_version_string(c.text, &v), c.kind) << c.text;
        EXPECT_EQ(v.kind, c.kind) << c.text;
        if (c.kind < 0) continue;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.micro, c.micro) << c.text;
        EXPECT_EQ(v.revision, c.revision) << c.text;
    }
    fw_version v;
    EXPECT_EQ(parse_version_string(nullptr, &v), -1);
}

TEST(fw_version, merge_keeps_what_the_other_lacks) {
    struct merge_case {
        fw_version into, from;
        int kind;
        const char* text;
    };
    const fw_version none{};
    const fw_version three{1, 2, 3, 0, 0};
    const fw_version four{5, 6, 7, 8, 1};
    const fw_version rev{0, 0, 0, 99, 2};
    const merge_case cases[] = {
        {none, three, 0, "1.2.3"}, {rev, three, 1, "1.2.3.99"}, {four, three, 1, "1.2.3.8"},
        {none, rev, 2, "99"},      {three, rev, 1, "1.2.3.99"}, {three, four, 1, "5.6.7.8"},
        {three, none, 0, "1.2.3"},
    };
    for (const auto& c : cases) {
        fw_version v = c.into;
        merge_version(&v, &c.from);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(version_text(v), c.text);
    }
    fw_version v = three;
    merge_version(&v, nullptr);
    EXPECT_EQ(version_text(v), "1.2.3");
}

TEST(fw_version, newer_compares_by_kind) {
    const fw_version current{8, 7, 40, 0x12345, 1};
    EXPECT_TRUE(version_newer({8, 9, 2, 117, 1}, current));
    EXPECT_FALSE(version_newer(current, current));
    EXPECT_FALSE(version_newer({8, 7, 39, 0xFFFFFF, 1}, current));
    EXPECT_TRUE(version_newer({8, 7, 40, 0x12346, 1}, current));
    EXPECT_FALSE(version_newer({}, current));
    // Revision-only versions compare the low 30 bits of the revisions.
    EXPECT_TRUE(version_newer({0, 0, 0, 0x12346, 2}, current));
    EXPECT_FALSE(version_newer({0, 0, 0, 0xC0000000u | 0x12345, 2}, current));
}

TEST(fw_version, packed_registers_round_trip) {
    const fw_version v = unpack_version(0x801C28, 0x12345);
    EXPECT_EQ(version_text(v), "8.7.40.74565");
    EXPECT_EQ(pack_version(v), 0x801C28u);
}

TEST(fw_version, dates_split_only_eight_characters) {
    int y = 0, m = 0, d = 0;
    EXPECT_EQ(parse_date_yyyymmdd("20261201", &y, &m, &d), 0);
    EXPECT_EQ(y, 2026);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(parse_date_yyyymmdd("2026121", &y, nullptr, nullptr), 1);
    EXPECT_EQ(parse_date_yyyymmdd(nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(parse_date_yyyymmdd("20261201", nullptr, &m, nullptr), 0);
}

}  // namespace
}  // namespace kbl
