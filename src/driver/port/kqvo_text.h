// Text helpers of the porting layer: bounded formatting, number parsing and a
// re-entrant tokenizer, with the exact behaviour the driver's callers rely on.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Formats at most length - 1 characters into `buffer` and always terminates
// it (length 0 writes nothing); returns the length written. With a null
// buffer, formats into a temporary buffer of `length` bytes (4096 when 0) and
// returns the length the text has there; -12 without memory.
int kqvo_vsnprintf(char* buffer, std::size_t length, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int kqvo_snprintf(char* buffer, std::size_t length, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Parses digits of `base` (at most 16; base 16 skips a leading "0x"/"0X");
// stops at the first other character, whose position goes to `*end` (when
// non-null). All ones when the text was consumed whole and holds more digits
// than the type can (32-bit: 32 binary, 11 octal, 10 decimal, 8 hex; 64-bit:
// 64, 22, 20, 16), or when the value does not fit the type. A base above 16
// gives 0 with `*end` at the start.
std::uint32_t kqvo_strtoul(const char* text, char** end, unsigned base);
std::uint64_t kqvo_strtoull(const char* text, char** end, unsigned base);

// The re-entrant tokenizer: skips leading delimiters, returns null when nothing
// remains, ends the token at the next delimiter and resumes after it.
char* kqvo_strtok_r(char* text, const char* delimiters, char** save);
