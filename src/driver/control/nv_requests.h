// Control requests over the NV-data record: the format information
// (nr 77), the NV flags (nr 115) and the record's usage counters (nr 155).
//
// Thread safety: each runs in the caller's thread; the record's reads take
// its lock.
#pragma once

#include <cstdint>

#include "driver/control/control_ioctl.h"

namespace qvo::driver {

int nv_req_format_info(card_control* card, std::uint64_t user);
int nv_req_flags(card_control* card, std::uint64_t user);
int nv_req_record(card_control* card, std::uint64_t user);

}  // namespace qvo::driver
