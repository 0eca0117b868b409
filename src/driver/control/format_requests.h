// The low-level format request (nr 75): the 56-byte record is checked and
// handed to the format (driver/ftl/format.h); the record goes back with the
// format's number.
//
// Thread safety: runs in the caller's thread; the format thread runs on.
#pragma once

#include <cstdint>

#include "driver/control/control_ioctl.h"

namespace qvo::driver {

int format_req_format(card_control* card, std::uint64_t user);

}  // namespace qvo::driver
