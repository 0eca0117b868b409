#include <gtest/gtest.h>

#include <cstring>

#include "driver/port/qvo_uuid.h"

namespace {

TEST(uuid, text_orders_the_integer_fields_little_endian) {
    std::uint8_t u[16];
    for (int i = 0; i < 16; ++i) u[i] = static_cast<std::uint8_t>(i);
    char text[37];
    EXPECT_EQ(qvo_uuid_unparse(u, text), 36);
    EXPECT_STREQ(text, "03020100-0504-0706-0809-0a0b0c0d0e0f");
    std::uint8_t copy[16];
    qvo_uuid_copy(copy, u);
    EXPECT_EQ(std::memcmp(copy, u, 16), 0);
}

TEST(uuid, generated_identities_differ) {
    qvo_uuid_reset_for_test();
    std::uint8_t a[16], b[16];
    qvo_uuid_generate(a);
    qvo_uuid_generate(b);
    EXPECT_NE(std::memcmp(a, b, 16), 0);
    EXPECT_NE(std::memcmp(a, a + 8, 8), 0);
}

}  // namespace
