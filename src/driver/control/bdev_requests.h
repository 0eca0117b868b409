// Control requests on the card's block device: attach (nr 149), detach
// (nr 150), whether it may be detached (nr 151), the write mode (nr 62),
// the device disk's private requests (nr 101), and the virtual storage unit
// requests (nr 232 to 237).
//
// Thread safety: each runs in the caller's thread; the block layer takes
// its own locks.
#pragma once

#include <cstdint>

#include "driver/control/control_ioctl.h"

namespace qvo::driver {

int bdev_req_attach(card_control* card, std::uint64_t user);
int bdev_req_detach(card_control* card, std::uint64_t user);
int bdev_req_detachable(card_control* card, std::uint64_t user);
int bdev_req_write_mode(card_control* card, std::uint64_t user);
int bdev_req_private(card_control* card, std::uint64_t user);

// Units are reported as their handle + this.
inline constexpr std::uint32_t vsu_number_base = 0x50A4000;

int vsu_req_create(card_control* card, std::uint64_t user);
int vsu_req_delete(card_control* card, std::uint64_t user);
int vsu_req_trim(card_control* card, std::uint64_t user);
int vsu_req_next(card_control* card, std::uint64_t user);
int vsu_req_request(card_control* card, std::uint64_t user);  // nr 234
int vsu_req_info(card_control* card, std::uint64_t user);     // nr 237

}  // namespace qvo::driver
