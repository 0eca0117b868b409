#include "driver/host/log_filter.h"

#include <cctype>
#include <cstdio>

namespace qvo::driver_host {
namespace {

bool word_char(unsigned char c) {
    return std::isalnum(c) || c == '_';
}

// The text with every word that holds a digit replaced by '#'.
std::string shape_of(std::string_view text) {
    std::string shape;
    shape.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (!word_char(static_cast<unsigned char>(text[at]))) {
            shape += text[at++];
            continue;
        }
        std::size_t end = at;
        bool digit = false;
        while (end < text.size() && word_char(static_cast<unsigned char>(text[end])))
            digit |= std::isdigit(static_cast<unsigned char>(text[end++])) != 0;
        if (digit)
            shape += '#';
        else
            shape.append(text.substr(at, end - at));
        at = end;
    }
    return shape;
}

}  // namespace

std::string escape_log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

log_filter::log_filter(unsigned per_shape, unsigned total, clock::duration window)
    : per_shape_(per_shape), total_(total), window_(window) {}

bool log_filter::admit(std::string_view text, clock::time_point now, std::uint64_t* dropped) {
    *dropped = 0;
    if (!started_ || now - window_start_ >= window_) {
        started_ = true;
        window_start_ = now;
        written_ = 0;
        shapes_.clear();
    }
    unsigned& count = shapes_[shape_of(text)];
    if (count >= per_shape_ || written_ >= total_) {
        ++dropped_;
        // Many shapes in one window: forget them rather than grow; the total
        // still holds the window to its budget.
        if (shapes_.size() > total_) shapes_.clear();
        return false;
    }
    ++count;
    ++written_;
    *dropped = dropped_;
    dropped_ = 0;
    return true;
}

}  // namespace qvo::driver_host
