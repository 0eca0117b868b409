#include "driver/ctrl/sf32.h"

#include <gtest/gtest.h>

namespace qvo::driver {
namespace {

constexpr sf32 one = 0x3F800000, two = 0x40000000, three = 0x40400000, zero = 0, minus_zero = 0x80000000;
constexpr sf32 inf = 0x7F800000, minus_inf = 0xFF800000;

TEST(sf32, basic_operations_round_toward_zero)
{
    const struct {
        const char* what;
        sf32 got, want;
    } cases[] = {
        {"1/3 truncated", sf32_div(one, three), 0x3EAAAAAA},
        {"(1/3) x 3", sf32_mul(sf32_div(one, three), three), 0x3F7FFFFF},
        {"1 + 2^-24", sf32_add(one, 0x33800000), one},
        {"1 - 2^-24 goes below 1", sf32_sub(one, 0x33800000), 0x3F7FFFFF},
        {"max x 2 stays finite", sf32_mul(0x7F7FFFFF, two), 0x7F7FFFFF},
        {"-max - max stays finite", sf32_sub(0xFF7FFFFF, 0x7F7FFFFF), 0xFF7FFFFF},
        {"1 - 1", sf32_sub(one, one), zero},
        {"-0 + -0", sf32_add(minus_zero, minus_zero), minus_zero},
        {"-1 + 1", sf32_add(0xBF800000, one), zero},
        {"1 / 0", sf32_div(one, zero), inf},
        {"-1 / 0", sf32_div(0xBF800000, zero), minus_inf},
        {"0 / 0", sf32_div(zero, zero), sf32_default_nan},
        {"inf x 0", sf32_mul(inf, zero), sf32_default_nan},
        {"inf - inf", sf32_sub(inf, inf), sf32_default_nan},
        {"1 - inf", sf32_sub(one, inf), minus_inf},
        {"smallest subnormal / 2", sf32_div(0x00000001, two), zero},
        {"subnormal + subnormal", sf32_add(0x00000001, 0x00000001), 0x00000002},
        {"subnormal x 2^23 is normal", sf32_mul(0x00000001, 0x4B000000), 0x00800000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what << std::hex << " got 0x" << c.got;
}

TEST(sf32, nan_choice)
{
    const sf32 sa = 0x7F800001, sb = 0x7F800002, qa = 0x7FC00001, qb = 0x7FC00002;
    EXPECT_EQ(sf32_add(sa, qa), qa);
    EXPECT_EQ(sf32_add(qa, sa), qa);
    EXPECT_EQ(sf32_mul(qa, qb), qb);
    EXPECT_EQ(sf32_sub(0xFFC00001, 0x7FC00001), 0x7FC00001u);
    EXPECT_EQ(sf32_div(sa, sb), 0x7FC00002u);
    EXPECT_EQ(sf32_add(one, sa), 0x7FC00001u);
}

TEST(sf32, comparisons_and_conversions)
{
    EXPECT_TRUE(sf32_lt(0xBF800000, one));
    EXPECT_FALSE(sf32_lt(minus_zero, zero));
    EXPECT_FALSE(sf32_lt(sf32_default_nan, one));
    EXPECT_TRUE(sf32_lt(0xC0000000, 0xBF800000));
    EXPECT_EQ(sf32_from_i32((1 << 24) + 1), 0x4B800000u);
    EXPECT_EQ(sf32_from_i32(INT32_MIN), 0xCF000000u);
    EXPECT_EQ(sf32_from_i32(-3), 0xC0400000u);
    const std::pair<sf32, std::int32_t> to_int[] = {
        {0xC02CCCCD, -2},          {0x7FC00000, 0x7FFFFFFF},  {0xFFC00000, 0x7FFFFFFF},
        {0x4F32D05E, 0x7FFFFFFF},  {0xCF32D05E, INT32_MIN},   {0xCF000000, INT32_MIN},
        {inf, 0x7FFFFFFF},         {minus_inf, INT32_MIN},    {0x3F7FFFFF, 0},
    };
    for (auto [value, want] : to_int)
        EXPECT_EQ(sf32_to_i32(value), want) << std::hex << value;
}

TEST(sf32, exponential)
{
    const std::pair<sf32, sf32> cases[] = {
        {zero, one},          {minus_zero, one},        {one, 0x402DF854},     {0x42B20000, inf},
        {0xC2C80000, 0x1A},   {0xC2D00000, zero},       {0xB8000000, 0x3F7FFE00}, {minus_inf, zero},
        {0x7F800001, 0x7FC00001},
    };
    for (auto [x, want] : cases)
        EXPECT_EQ(sf32_exp(x), want) << std::hex << "exp(0x" << x << ") = 0x" << sf32_exp(x);
}

TEST(sf32, logarithm)
{
    const std::pair<sf32, sf32> cases[] = {
        {one, zero},          {two, 0x3F317217},         {zero, minus_inf},   {minus_zero, minus_inf},
        {0xBF800000, sf32_default_nan}, {0x7FC00000, sf32_default_nan}, {inf, inf},
    };
    for (auto [x, want] : cases)
        EXPECT_EQ(sf32_log(x), want) << std::hex << "log(0x" << x << ") = 0x" << sf32_log(x);
    sf32 tiny = sf32_log(0x000116C2);  // about 1.0e-40
    EXPECT_TRUE(sf32_lt(tiny, 0xC2B80000) && sf32_lt(0xC2B84000, tiny)) << std::hex << tiny;  // near -92.1
}

TEST(sf32, power)
{
    const struct {
        sf32 a, b, want;
    } cases[] = {
        {two, 0x41200000, 0x447FFFF0},       // 2^10: 16 units below 1024
        {0x41200000, two, 0x42C7FFFA},       // 10^2: 6 units below 100
        {0xC0000000, three, 0xC0FFFFFC},     // (-2)^3: 4 units smaller than -8
        {0xC1000000, 0x3EAAAAAB, sf32_default_nan},
        {zero, two, zero},
        {minus_zero, three, minus_zero},
        {two, minus_zero, one},
        {zero, minus_zero, sf32_default_nan},
        {0xBF800000, inf, sf32_default_nan},
        {0x7FC00000, zero, one},
        {one, 0x7FC00000, one},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sf32_pow(c.a, c.b), c.want) << std::hex << "pow(0x" << c.a << ", 0x" << c.b << ") = 0x"
                                              << sf32_pow(c.a, c.b);
}

}  // namespace
}  // namespace qvo::driver
