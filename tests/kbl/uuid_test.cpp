// UUID texts and values.
#include <gtest/gtest.h>

#include <cstring>

#include "kbl/kbl.h"

namespace {

TEST(uuid, parse_and_print_round_trip_in_lower_case) {
    unsigned char value[16];
    ASSERT_EQ(qvo_uuid_parse("0123ABCD-4567-89EF-0011-2233445566AA", value), 0);
    // GUID layout: the first three fields are little-endian numbers.
    EXPECT_EQ(value[0], 0xCD);
    EXPECT_EQ(value[3], 0x01);
    EXPECT_EQ(value[4], 0x67);
    EXPECT_EQ(value[8], 0x00);
    EXPECT_EQ(value[15], 0xAA);
    char text[37];
    EXPECT_EQ(qvo_uuid_unparse(value, text), 0);
    EXPECT_STREQ(text, "0123abcd-4567-89ef-0011-2233445566aa");
}

TEST(uuid, malformed_texts_leave_the_value) {
    unsigned char value[16];
    std::memset(value, 0x5A, sizeof(value));
    for (const char* bad : {"{0123abcd-4567-89ef-0011-2233445566aa}", "0123abcd456789ef00112233445566aa",
                            "0123abcd-4567-89ef-0011-2233445566a", "0123abcd-4567-89ef-0011-2233445566ag",
                            "0123abcd-4567+89ef-0011-2233445566aa", ""}) {
        EXPECT_EQ(qvo_uuid_parse(bad, value), -1) << bad;
    }
    for (unsigned char byte : value) EXPECT_EQ(byte, 0x5A);
}

TEST(uuid, generated_values_are_version_4_and_differ) {
    unsigned char a[16], b[16];
    qvo_uuid_generate(a);
    qvo_uuid_generate(b);
    EXPECT_NE(std::memcmp(a, b, 16), 0);
    char text[37];
    qvo_uuid_unparse(a, text);
    EXPECT_EQ(text[14], '4');
}

TEST(uuid, copies_and_comparisons_use_fixed_sizes) {
    const char upper[37] = "0123ABCD-4567-89EF-0011-2233445566AA";
    const char lower[37] = "0123abcd-4567-89ef-0011-2233445566aa";
    EXPECT_NE(qvo_uuid_str_compare(upper, lower), 0);
    char copy[37];
    qvo_uuid_str_copy(copy, lower);
    EXPECT_EQ(qvo_uuid_str_compare(copy, lower), 0);
    unsigned char v[16], w[16];
    qvo_uuid_generate(v);
    qvo_uuid_copy(w, v);
    EXPECT_EQ(std::memcmp(v, w, 16), 0);
}

}  // namespace
