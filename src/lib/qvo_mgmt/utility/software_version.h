// A dotted version number ("7.1.15.0") with its first four numbers, ordered
// by those numbers compared one after another as signed integers.
//
// A plain value; parsing writes the numbers of a constant object, so one
// object must not be parsed from two threads at once.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace qvo {

class software_version {
public:
    explicit software_version(std::string text = {});
    software_version(std::uint32_t first, std::uint32_t second, std::uint32_t third,
                     std::uint32_t fourth);
    virtual ~software_version() = default;
    software_version(const software_version&) = default;
    software_version& operator=(const software_version&) = default;

    // Fills the numbers from the text: pieces between "." (empty ones
    // dropped), at most four, each an optional sign and decimal digits that
    // fit 32 signed bits. A piece that does not convert stops the parse,
    // leaving later numbers as they were, and is logged (and reported to the
    // event log) as an error. Never throws.
    void parse_vstr() const;

    const std::string& text() const { return text_; }
    std::int32_t number(int index) const { return numbers_.at(static_cast<std::size_t>(index)); }

    std::strong_ordering operator<=>(const software_version& other) const {
        return numbers_ <=> other.numbers_;
    }
    bool operator==(const software_version& other) const { return numbers_ == other.numbers_; }

private:
    std::string text_;
    mutable std::array<std::int32_t, 4> numbers_{};
};

}  // namespace qvo
