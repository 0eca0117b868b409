#include "driver/port/kqvo_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "driver/port/kqvo_mem.h"

int kqvo_vsnprintf(char* buffer, std::size_t length, const char* format, va_list args) {
    if (!buffer) {
        const std::size_t size = length ? length : 4096;
        char* temporary = static_cast<char*>(kqvo_malloc(size));
        if (!temporary) return -ENOMEM;
        const int n = kqvo_vsnprintf(temporary, size, format, args);
        kqvo_free(temporary);
        return n;
    }
    if (length == 0) return 0;
    const int wanted = std::vsnprintf(buffer, length, format, args);
    if (wanted < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(wanted) < length ? wanted : static_cast<int>(length - 1);
}

int kqvo_snprintf(char* buffer, std::size_t length, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = kqvo_vsnprintf(buffer, length, format, args);
    va_end(args);
    return n;
}

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// Digits a type of `bits` can hold in `base`, for the whole-text check.
unsigned width_digits(unsigned base, unsigned bits) {
    switch (base) {
        case 2: return bits;
        case 8: return bits == 32 ? 11 : 22;
        case 10: return bits == 32 ? 10 : 20;
        case 16: return bits / 4;
        default: return ~0u;
    }
}

template <typename T>
T parse(const char* text, char** end, unsigned base) {
    const char* p = text;
    if (base > 16) {
        if (end) *end = const_cast<char*>(text);
        return 0;
    }
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    T value = 0;
    bool overflow = false;
    unsigned digits = 0;
    for (int d; *p && (d = digit_value(*p)) < static_cast<int>(base); ++p, ++digits) {
        // A wrapped value would be a plainly wrong number: report all ones.
        if (__builtin_mul_overflow(value, static_cast<T>(base), &value) ||
            __builtin_add_overflow(value, static_cast<T>(d), &value))
            overflow = true;
    }
    if (end) *end = const_cast<char*>(p);
    if (overflow || (*p == '\0' && digits > width_digits(base, sizeof(T) * 8)))
        return std::numeric_limits<T>::max();
    return value;
}

}  // namespace

std::uint32_t kqvo_strtoul(const char* text, char** end, unsigned base) {
    return parse<std::uint32_t>(text, end, base);
}

std::uint64_t kqvo_strtoull(const char* text, char** end, unsigned base) {
    return parse<std::uint64_t>(text, end, base);
}

char* kqvo_strtok_r(char* text, const char* delimiters, char** save) {
    char* p = text ? text : *save;
    if (!p) return nullptr;
    p += std::strspn(p, delimiters);
    if (*p == '\0') {
        *save = p;
        return nullptr;
    }
    char* token = p;
    p += std::strcspn(p, delimiters);
    if (*p) *p++ = '\0';
    *save = p;
    return token;
}
