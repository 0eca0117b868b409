// The error record that every call of the device library and of the
// management APIs fills, as its last argument: a code (0 is success) and the
// code's text. One definition for every component, so a record passes
// unchanged between them.
#pragma once

#include <cstdint>

struct qvo_error {
    std::uint64_t code;
    char message[1024];
};
static_assert(sizeof(qvo_error) == 1032, "qvo_error is shared with every client");
