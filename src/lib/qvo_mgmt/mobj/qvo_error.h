// The error record every management API call fills: a code (0 is success)
// and the code's text. The layout (1,032 bytes) is the one the device library
// uses, so a record passes unchanged between the two.
#pragma once

#include <cstdint>

struct qvo_error {
    std::uint64_t code;
    char message[1024];
};
static_assert(sizeof(qvo_error) == 1032, "qvo_error is shared with the device library");
