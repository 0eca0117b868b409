// What the driver host's log does to a message before writing it: control
// characters are escaped, so a message (a checker's text, a card name) cannot
// forge further log lines or send escape codes to a terminal; and repeats are
// limited, so a client sending unknown requests in a loop cannot flood it.
//
// Messages of one shape (the same text once every word holding a digit is
// set aside, so "zdv0: Unhandled ioctl 0x1f" and "zdv1: Unhandled ioctl 0x20"
// are one shape) are written at most `per_shape` times per window, and at most
// `total` messages of all shapes; the rest are counted, and the count is
// reported once, with the next message that is written.
//
// Thread safety: a log_filter is not synchronised; the host calls it under
// its log lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qvo::driver_host {

// `text` with each control character (below 0x20, and 0x7F) written as \n,
// \r, \t or \xNN, and each backslash doubled, so an escaped text reads back
// unambiguously. Bytes of 0x80 and above (UTF-8) are kept.
std::string escape_log_text(std::string_view text);

class log_filter {
public:
    using clock = std::chrono::steady_clock;

    log_filter(unsigned per_shape, unsigned total, clock::duration window);

    // Whether to write `text` at `now`. `*dropped` is the number of messages
    // suppressed in earlier windows and not yet reported (0 mostly).
    bool admit(std::string_view text, clock::time_point now, std::uint64_t* dropped);

private:
    unsigned per_shape_;
    unsigned total_;
    clock::duration window_;
    clock::time_point window_start_{};
    bool started_ = false;
    unsigned written_ = 0;                              // in this window
    std::uint64_t dropped_ = 0;                         // not yet reported
    std::unordered_map<std::string, unsigned> shapes_;  // written per shape, this window
};

}  // namespace qvo::driver_host
