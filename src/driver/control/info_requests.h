// The device information requests: fixed little-endian records copied
// between the driver and the caller's buffer (one checked copy in, one out;
// -14 when a copy fails). Unnamed bytes are zero on output.
//
// Thread safety: each request runs in its caller's thread and reads a
// snapshot of the card.
#pragma once

#include "driver/control/control_ioctl.h"

namespace qvo::driver {

int info_probe(card_control* card, std::uint64_t user);             // nr 0
int info_pci_address(card_control* card, std::uint64_t user);       // nr 16
int info_hook_query(card_control* card, std::uint64_t user);        // nr 17
int info_get_state(card_control* card, std::uint64_t user);         // nr 21
int info_version_text(card_control* card, std::uint64_t user);      // nr 22
int info_api_version(card_control* card, std::uint64_t user);       // nr 23
int info_device_info(card_control* card, std::uint64_t user);       // nr 28
int info_names(card_control* card, std::uint64_t user);             // nr 31
int info_throttle(card_control* card, std::uint64_t user);          // nr 40
int info_statistics(card_control* card, std::uint64_t user);        // nr 43
int info_version(card_control* card, std::uint64_t user);           // nr 50
int info_format_limits(card_control* card, std::uint64_t user);     // nr 74
int info_pcie_caps(card_control* card, std::uint64_t user);         // nr 97
int info_pcie_errors(card_control* card, std::uint64_t user);       // nr 98
int info_groomer_stats(card_control* card, std::uint64_t user);     // nr 99
int info_capacity_state(card_control* card, std::uint64_t user);    // nr 110
int info_timestamps(card_control* card, std::uint64_t user);        // nr 116
int info_capabilities(card_control* card, std::uint64_t user);      // nr 154
int info_kinfo(card_control* card, std::uint64_t user);             // nr 102

}  // namespace qvo::driver
