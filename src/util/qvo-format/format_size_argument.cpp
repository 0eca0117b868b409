// The size arguments of qvo-format: a decimal number and one unit letter.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "util/qvo-format/format_settings.h"

namespace qvo::format_tool {
namespace {

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
constexpr const char* unit_names[] = {"Bytes",     "Kilobytes", "Megabytes", "Gigabytes",
                                      "Terabytes", "Petabytes", "Percent"};

// The leading decimal number of `text` (the largest value on overflow) and
// where its digits end.
std::uint64_t leading_number(const char* text, const char** end) {
    std::uint64_t value = 0;
    const char* p = text;
    bool overflow = false;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        if (value > (max_u64 - digit) / 10) overflow = true;
        if (!overflow) value = value * 10 + digit;
    }
    *end = p;
    return overflow ? max_u64 : value;
}

std::uint64_t multiplier_of(char unit, bool binary) {
    const char* order = "BKMGTP";
    const char* at = std::strchr(order, unit);
    std::uint64_t m = 1;
    for (const char* p = order; at && p < at; ++p) m *= binary ? 1024 : 1000;
    return m;
}

}  // namespace

bool parse_size_argument(char option, const char* text, const char* units, bool binary,
                         bool unit_required, size_value& out) {
    const char* rest = nullptr;
    const std::uint64_t number = leading_number(text, &rest);
    if (number == 0) {
        std::fprintf(stderr, "Invalid argument '%s' for -%c. Size must be numeric and non-zero,\n",
                     text, option);
        std::fprintf(stderr, "    and must be less than %llu\n",
                     static_cast<unsigned long long>(max_u64));
        return false;
    }
    if (std::strlen(rest) > 1) {
        std::fprintf(stderr, "Invalid unit specification '%s'.\n", rest);
        return false;
    }
    char unit = 0;
    if (*rest) {
        unit = static_cast<char>(std::toupper(static_cast<unsigned char>(*rest)));
        if (!std::strchr(units, unit)) {
            const std::size_t count = std::strlen(units);
            std::fprintf(stderr, "Argument -%c has invalid units '%c'. Must be one of ", option,
                         unit);
            for (std::size_t i = 0; i < count; ++i)
                std::fprintf(stderr, "%s'%c'", i ? "," : "", units[i]);
            std::fputs("\n    (", stderr);
            for (std::size_t i = 0; i < count && i < std::size(unit_names); ++i)
                std::fprintf(stderr, "%s%s", i ? ", " : "", unit_names[i]);
            std::fputs(")\n", stderr);
            return false;
        }
    } else if (unit_required) {
        std::fprintf(stderr, "Invalid parameter '-%c %s'.\n", option, text);
        std::fputs("  Did you specify units?\n", stderr);
        return false;
    }
    if (unit == '%') {
        if (number > 100) {
            std::fprintf(
                stderr,
                "Invalid argument '%s' for -%c.  Percentage must be between 1%% and %u%%.\n", text,
                option, 100u);
            return false;
        }
        out = {true, static_cast<std::uint32_t>(number), 0};
        return true;
    }
    const std::uint64_t multiplier = unit ? multiplier_of(unit, binary) : 1;
    const std::uint64_t limit = max_u64 / multiplier;
    if (number > limit) {
        std::fprintf(stderr, "Invalid argument '%s' for -%c. Size must be less than %llu\n", text,
                     option, static_cast<unsigned long long>(limit));
        return false;
    }
    out = {false, 0, number * multiplier};
    return true;
}

bool parse_sparse_argument(const char* text, run_settings& settings) {
    const char* rest = nullptr;
    const std::uint64_t number = leading_number(text, &rest);
    const bool digits = rest != text;
    const bool percent = rest[0] == '%' && rest[1] == '\0';
    // A percentage above 100 would reach the library cut to 8 bits: refused here.
    if (!digits || number == 0 || number > max_u64 - 1 || (*rest && !percent) ||
        (percent && number > 100)) {
        std::fprintf(stderr, "Invalid parameter -%c %s\n", 'e', text);
        return false;
    }
    settings.sparse_size_given = true;
    if (percent) {
        settings.sparse_is_percent = true;
        settings.sparse_percent = static_cast<std::uint32_t>(number);
    } else {
        settings.sparse_sectors = number;
    }
    return true;
}

}  // namespace qvo::format_tool
