// Module parameter requests (nr 53, 54, 55, 58): count, read, set and list
// the driver's parameters by their registry names.
//
// Thread safety: runs in the caller's thread; the parameter table keeps
// its own lock.
#pragma once

#include <cstdint>

#include "driver/control/control_ioctl.h"

namespace qvo::driver {

inline constexpr std::uint32_t param_name_bytes = 81;

int param_req_count(card_control* card, std::uint64_t user);
int param_req_get(card_control* card, std::uint64_t user);
int param_req_set(card_control* card, std::uint64_t user);
int param_req_list(card_control* card, std::uint64_t user);

}  // namespace qvo::driver
