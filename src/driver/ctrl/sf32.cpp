#include "driver/ctrl/sf32.h"

#include <cerrno>
#include <utility>

namespace qvo::driver {

namespace {

// Wide enough for a 24-bit significand with 64 bits of quotient or guard.
__extension__ typedef unsigned __int128 u128;

constexpr sf32 sign_bit = 0x80000000;
constexpr sf32 max_finite = 0x7F7FFFFF;
constexpr sf32 infinity = 0x7F800000;
constexpr int guard = 40;  // extra low bits carried by addition

unsigned exponent_of(sf32 v) { return (v >> 23) & 0xFF; }
sf32 fraction_of(sf32 v) { return v & 0x7FFFFF; }
bool is_nan(sf32 v) { return exponent_of(v) == 0xFF && fraction_of(v) != 0; }
bool is_signalling(sf32 v) { return is_nan(v) && !(v & 0x400000); }
bool is_inf(sf32 v) { return (v & 0x7FFFFFFF) == infinity; }
bool is_zero(sf32 v) { return (v & 0x7FFFFFFF) == 0; }

// A finite value as significand x 2^exponent.
struct unpacked {
    std::uint64_t significand;
    int exponent;
};

unpacked unpack(sf32 v)
{
    unsigned e = exponent_of(v);
    if (e == 0)
        return {fraction_of(v), -149};
    return {fraction_of(v) | 0x800000u, static_cast<int>(e) - 150};
}

int top_bit(u128 m)
{
    int p = 0;
    while (m >>= 1)
        ++p;
    return p;
}

// The value significand x 2^exponent (> 0) truncated toward zero to binary32.
sf32 pack(sf32 sign, u128 m, int exponent)
{
    if (m == 0)
        return sign;
    int shift = top_bit(m) - 23;
    if (shift > 0) {
        m >>= shift;
        exponent += shift;
    } else {
        m <<= -shift;
        exponent += shift;
    }
    int biased = exponent + 150;
    if (biased >= 255)
        return sign | max_finite;
    if (biased >= 1)
        return sign | static_cast<sf32>(biased) << 23 | (static_cast<sf32>(m) & 0x7FFFFF);
    int down = -149 - exponent;
    m = down >= 64 ? 0 : m >> down;
    return sign | static_cast<sf32>(m);
}

sf32 quiet(sf32 v) { return v | 0x400000; }

sf32 larger_significand(sf32 a, sf32 b)
{
    std::uint32_t a2 = a << 1, b2 = b << 1;
    if (a2 != b2)
        return a2 > b2 ? a : b;
    return a < b ? a : b;
}

sf32 propagate_nan(sf32 a, sf32 b)
{
    sf32 qa = quiet(a), qb = quiet(b);
    if (is_signalling(a)) {
        if (is_signalling(b))
            return larger_significand(qa, qb);
        return is_nan(b) ? qb : qa;
    }
    if (is_nan(a)) {
        if (is_signalling(b) || !is_nan(b))
            return qa;
        return larger_significand(qa, qb);
    }
    return qb;
}

// |a| + |b| with the given sign. REQUIRES: no NaN.
sf32 add_mags(sf32 a, sf32 b, sf32 sign)
{
    if (is_inf(a))
        return sign | infinity;
    if (is_inf(b))
        return sign | infinity;
    unpacked x = unpack(a), y = unpack(b);
    if (x.significand == 0 && y.significand == 0)
        return sign;
    if (x.exponent < y.exponent || (x.exponent == y.exponent && x.significand < y.significand))
        std::swap(x, y);
    u128 big = static_cast<u128>(x.significand) << guard;
    int d = x.exponent - y.exponent;
    u128 small = static_cast<u128>(y.significand) << guard;
    small = d >= 100 ? (small ? 1 : 0) : ((small >> d) | ((small & ((static_cast<u128>(1) << d) - 1)) ? 1 : 0));
    return pack(sign, big + small, x.exponent - guard);
}

// |a| - |b|, carrying `sign` when |a| > |b|. REQUIRES: no NaN.
sf32 sub_mags(sf32 a, sf32 b, sf32 sign)
{
    bool inf_a = is_inf(a), inf_b = is_inf(b);
    if (inf_a && inf_b)
        return sf32_default_nan;
    if (inf_a)
        return a;
    if (inf_b)
        return (sign ^ sign_bit) | infinity;
    sf32 ma = a & 0x7FFFFFFF, mb = b & 0x7FFFFFFF;
    if (ma == mb)
        return 0;
    if (ma < mb) {
        std::swap(a, b);
        sign ^= sign_bit;
    }
    unpacked x = unpack(a), y = unpack(b);
    u128 big = static_cast<u128>(x.significand) << guard;
    int d = x.exponent - y.exponent;
    u128 small = static_cast<u128>(y.significand) << guard;
    small = d >= 100 ? (small ? 1 : 0) : ((small >> d) | ((small & ((static_cast<u128>(1) << d) - 1)) ? 1 : 0));
    return pack(sign, big - small, x.exponent - guard);
}

}  // namespace

sf32 sf32_add(sf32 a, sf32 b)
{
    if (is_nan(a) || is_nan(b))
        return propagate_nan(a, b);
    sf32 sign = a & sign_bit;
    return ((a ^ b) & sign_bit) ? sub_mags(a, b, sign) : add_mags(a, b, sign);
}

sf32 sf32_sub(sf32 a, sf32 b)
{
    if (is_nan(a) || is_nan(b))
        return propagate_nan(a, b);
    sf32 sign = a & sign_bit;
    return ((a ^ b) & sign_bit) ? add_mags(a, b, sign) : sub_mags(a, b, sign);
}

sf32 sf32_mul(sf32 a, sf32 b)
{
    if (is_nan(a) || is_nan(b))
        return propagate_nan(a, b);
    sf32 sign = (a ^ b) & sign_bit;
    if (is_inf(a) || is_inf(b)) {
        if (is_zero(a) || is_zero(b))
            return sf32_default_nan;
        return sign | infinity;
    }
    unpacked x = unpack(a), y = unpack(b);
    return pack(sign, static_cast<u128>(x.significand) * y.significand, x.exponent + y.exponent);
}

sf32 sf32_div(sf32 a, sf32 b)
{
    if (is_nan(a) || is_nan(b))
        return propagate_nan(a, b);
    sf32 sign = (a ^ b) & sign_bit;
    if (is_inf(a)) {
        if (is_inf(b))
            return sf32_default_nan;
        return sign | infinity;
    }
    if (is_inf(b))
        return sign;
    if (is_zero(b))
        return is_zero(a) ? sf32_default_nan : (sign | infinity);
    if (is_zero(a))
        return sign;
    unpacked x = unpack(a), y = unpack(b);
    u128 numerator = static_cast<u128>(x.significand) << 64;
    u128 q = numerator / y.significand;
    bool inexact = numerator % y.significand != 0;
    q = q << 1 | (inexact ? 1 : 0);
    return pack(sign, q, x.exponent - y.exponent - 65);
}

bool sf32_lt(sf32 a, sf32 b)
{
    if (is_nan(a) || is_nan(b))
        return false;
    if (is_zero(a) && is_zero(b))
        return false;
    bool na = a & sign_bit, nb = b & sign_bit;
    if (na != nb)
        return na;
    return na ? (a & 0x7FFFFFFF) > (b & 0x7FFFFFFF) : a < b;
}

sf32 sf32_from_i32(std::int32_t value)
{
    if (value == 0)
        return 0;
    sf32 sign = value < 0 ? sign_bit : 0;
    std::uint64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
    return pack(sign, magnitude, 0);
}

std::int32_t sf32_to_i32(sf32 v)
{
    if (is_nan(v))
        return 0x7FFFFFFF;
    bool negative = v & sign_bit;
    if (is_inf(v))
        return negative ? static_cast<std::int32_t>(0x80000000) : 0x7FFFFFFF;
    unpacked x = unpack(v);
    if (x.exponent >= 8) {  // |v| >= 2^31
        if (negative && (v & 0x7FFFFFFF) == 0x4F000000)
            return static_cast<std::int32_t>(0x80000000);
        return negative ? static_cast<std::int32_t>(0x80000000) : 0x7FFFFFFF;
    }
    std::uint64_t magnitude = x.exponent >= 0 ? x.significand << x.exponent
                                              : (x.exponent <= -64 ? 0 : x.significand >> -x.exponent);
    if (!negative && magnitude > 0x7FFFFFFF)
        return 0x7FFFFFFF;
    if (negative && magnitude > 0x80000000ull)
        return static_cast<std::int32_t>(0x80000000);
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude)) : static_cast<std::int32_t>(magnitude);
}

sf32 sf32_exp(sf32 x)
{
    constexpr sf32 one = 0x3F800000, two = 0x40000000;
    constexpr sf32 ln2_hi[2] = {0x3F317200, 0xBF317200};
    constexpr sf32 ln2_lo[2] = {0x35BFBE8E, 0xB5BFBE8E};
    constexpr sf32 half[2] = {0x3F000000, 0xBF000000};
    constexpr sf32 inv_ln2 = 0x3FB8AA3B, p1 = 0x3E2AAA8F, p2 = 0xBB355215;
    constexpr sf32 underflow = 0xC2CFF1B5, two_m100 = 0x0D800000, two_127 = 0x7F000000;

    unsigned s = x >> 31;
    sf32 h = x & 0x7FFFFFFF;
    if (h >= 0x42B17218) {
        if (is_nan(x))
            return quiet(x);
        if (h == infinity)
            return s ? 0 : infinity;
        if (!s)
            return infinity;
        if (sf32_lt(x, underflow))
            return 0;
    }
    sf32 hi = 0, lo = 0;
    std::int32_t k = 0;
    if (h > 0x3EB17218) {
        if (h < 0x3F851592) {
            hi = sf32_sub(x, ln2_hi[s]);
            lo = ln2_lo[s];
            k = 1 - 2 * static_cast<std::int32_t>(s);
        } else {
            k = sf32_to_i32(sf32_add(sf32_mul(inv_ln2, x), half[s]));
            sf32 t = sf32_from_i32(k);
            hi = sf32_sub(x, sf32_mul(t, ln2_hi[0]));
            lo = sf32_mul(t, ln2_lo[0]);
        }
        x = sf32_sub(hi, lo);
    } else if (h < 0x39000000) {
        return sf32_add(one, x);
    }
    sf32 t = sf32_mul(x, x);
    sf32 c = sf32_sub(x, sf32_mul(t, sf32_add(p1, sf32_mul(t, p2))));
    if (k == 0)
        return sf32_sub(one, sf32_sub(sf32_div(sf32_mul(x, c), sf32_sub(c, two)), x));
    sf32 y = sf32_sub(one, sf32_sub(sf32_sub(lo, sf32_div(sf32_mul(x, c), sf32_sub(two, c))), hi));
    if (k >= -125) {
        if (k == 128)
            return sf32_mul(sf32_mul(y, two), two_127);
        return sf32_mul(y, 0x3F800000u + (static_cast<sf32>(k) << 23));
    }
    sf32 scale = 0x3F800000u + (static_cast<sf32>(k + 100) << 23);
    return sf32_mul(sf32_mul(y, scale), two_m100);
}

sf32 sf32_log(sf32 x)
{
    constexpr sf32 one = 0x3F800000, two = 0x40000000, point5 = 0x3F000000;
    constexpr sf32 ln2_hi = 0x3F317180, ln2_lo = 0x3717F7D1;
    constexpr sf32 lg1 = 0x3F2AAAAA, lg2 = 0x3ECCCE13, lg3 = 0x3E91E9EE, lg4 = 0x3E789E26;
    constexpr sf32 third = 0x3EAAAAAB, two25 = 0x4C000000;

    std::int32_t w = static_cast<std::int32_t>(x);
    std::int32_t k = 0;
    if (w < 0x00800000) {
        if ((x & 0x7FFFFFFF) == 0)
            return 0xFF800000;
        if (w < 0)
            return sf32_default_nan;
        x = sf32_mul(x, two25);
        w = static_cast<std::int32_t>(x);
        k = -ENOTTY;
    }
    if (x == infinity)
        return infinity;
    if (is_nan(x))
        return sf32_default_nan;
    k += (w >> 23) - 127;
    std::int32_t m = w & 0x7FFFFF;
    std::int32_t i = (m + 0x4AFB20) & 0x800000;
    x = static_cast<sf32>(m) | (static_cast<sf32>(i) ^ 0x3F800000u);
    k += i >> 23;
    sf32 f = sf32_sub(x, one);
    if (((m + 0x8000) & 0x7FFFFF) < 0xC000) {
        if (is_zero(f)) {
            if (k == 0)
                return 0;
            sf32 dk = sf32_from_i32(k);
            return sf32_add(sf32_mul(dk, ln2_hi), sf32_mul(dk, ln2_lo));
        }
        sf32 R = sf32_mul(sf32_mul(f, f), sf32_sub(point5, sf32_mul(third, f)));
        if (k == 0)
            return sf32_sub(f, R);
        sf32 dk = sf32_from_i32(k);
        return sf32_sub(sf32_mul(dk, ln2_hi), sf32_sub(sf32_sub(R, sf32_mul(dk, ln2_lo)), f));
    }
    sf32 s = sf32_div(f, sf32_add(two, f));
    sf32 dk = sf32_from_i32(k);
    sf32 z = sf32_mul(s, s);
    sf32 v = sf32_mul(z, z);
    sf32 t1 = sf32_mul(v, sf32_add(lg2, sf32_mul(v, lg4)));
    sf32 t2 = sf32_mul(z, sf32_add(lg1, sf32_mul(v, lg3)));
    sf32 R = sf32_add(t2, t1);
    if (((m - 0x30A3D0) | (0x35C288 - m)) > 0) {
        sf32 hfsq = sf32_mul(point5, sf32_mul(f, f));
        if (k == 0)
            return sf32_sub(f, sf32_sub(hfsq, sf32_mul(s, sf32_add(hfsq, R))));
        return sf32_sub(sf32_mul(dk, ln2_hi),
                        sf32_sub(sf32_sub(hfsq, sf32_add(sf32_mul(s, sf32_add(hfsq, R)), sf32_mul(dk, ln2_lo))), f));
    }
    if (k == 0)
        return sf32_sub(f, sf32_mul(s, sf32_sub(f, R)));
    return sf32_sub(sf32_mul(dk, ln2_hi), sf32_sub(sf32_sub(sf32_mul(s, sf32_sub(f, R)), sf32_mul(dk, ln2_lo)), f));
}

sf32 sf32_pow(sf32 a, sf32 b)
{
    if (b == 0 || a == 0x3F800000)
        return 0x3F800000;
    if (is_nan(a) || is_nan(b))
        return sf32_default_nan;
    sf32 sign = 0;
    if (a & sign_bit) {
        sf32 mb = b & 0x7FFFFFFF;
        if (mb <= 0x4B7FFFFF) {
            if (mb < 0x3F800000)
                return sf32_default_nan;
            unsigned n = 150 - exponent_of(mb);
            if (mb & ((1u << n) - 1))
                return sf32_default_nan;
            if ((mb >> n) & 1)
                sign = sign_bit;
        }
        a &= 0x7FFFFFFF;
    }
    return sign | sf32_exp(sf32_mul(sf32_log(a), b));
}

}  // namespace qvo::driver
