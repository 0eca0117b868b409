// Text built in a fixed buffer without allocating, for code that runs in a
// signal handler (the crash filter and its report). What does not fit is
// dropped; the text stays zero-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvo::win32 {

template <std::size_t capacity>
struct fixed_text {
    char data[capacity] = {};
    std::size_t size = 0;

    fixed_text& operator<<(const char* s) {
        while (s && *s && size + 1 < capacity) data[size++] = *s++;
        data[size] = '\0';
        return *this;
    }
    // `value` in `base` (10 or 16, lower case), at least `width` digits.
    fixed_text& number(std::uint64_t value, unsigned base, int width = 1) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value && n < 24);
        while (n < width && n < 24) digits[n++] = '0';
        while (n > 0 && size + 1 < capacity) data[size++] = digits[--n];
        data[size] = '\0';
        return *this;
    }
    fixed_text& hex(std::uint64_t value) { return number(value, 16); }
};

}  // namespace qvo::win32
