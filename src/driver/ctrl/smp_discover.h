// Firmware version checks and management-processor discovery.
//
// Firmware version register 0x1208: major bits 20-29, minor 10-19, micro
// 0-9; supported from 8.7.2 (0x801C02) up to, not including, 8.8.0
// (0x802000). A build word (0x120C) with bit 30 or 31 set is an internal
// build the driver refuses.
//
// Discovery walks the prefixes of the driver's own link address, asks each
// node for its device information record (key 1, 39 bytes) and records the
// bus paths of the controller and adapter processors, the controller's
// sub-devices and the function devices of capability bits 0x4000 and
// 0x2000. It then names the manufacturing data records (key 16) that the
// manufacturing data reader uses: 1 the controller's record 0, 2 the
// adapter's record 0, 3 the controller's record 1 (its NAND module), and
// the alternates 4a-4c the controller's records 2 to 4.
//
// REQUIRES: run during bring-up, before the channel starts.
#pragma once

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

inline constexpr std::uint32_t firmware_min = 0x801C02;
inline constexpr std::uint32_t firmware_limit = 0x802000;

// 0 when the firmware is supported, -1 otherwise.
int firmware_version_check(nand_dev* nd);
void smp_discover(nand_dev* nd);
void smp_versions_log(nand_dev* nd);

// The card's bus path (the driver's own link address) as a path entry.
pmp_addr smp_own_address(const nand_dev* nd);
// A path entry's address; length 0 when the entry is empty.
pmp_addr smp_path_address(const smp_path& path);

}  // namespace qvo::driver
