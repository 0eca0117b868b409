// Checked copies between driver memory and the caller of a control request.
// The request being served on a thread sets the caller's buffer as its span;
// every copy of the request stays inside it, whatever a record's sizes say.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvo::driver {

// The caller's buffer of the request served on this thread: handlers never
// copy outside it, whatever a record's sizes say. Unset (the default) means
// unbounded, for callers inside the driver.
void control_user_span_set(std::uint64_t base, std::uint64_t length);
void control_user_span_clear();
bool control_user_span_allows(std::uint64_t address, std::uint64_t length);
// Checked user copies: 0, or -14 for a failed copy or one outside the span.
int control_copy_from_user(void* destination, std::uint64_t user, std::size_t length);
int control_copy_to_user(std::uint64_t user, const void* source, std::size_t length);

// One piece of a gathered answer; null `data` stands for zeros.
struct control_user_piece {
    const void* data;
    std::size_t length;
};
// The pieces one after the other from `user` on, in one checked copy: 0 or -14.
int control_copy_to_user_gather(std::uint64_t user, const control_user_piece* pieces,
                                std::size_t count);

}  // namespace qvo::driver
