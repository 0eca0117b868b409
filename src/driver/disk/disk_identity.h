// The ids and texts a unit's child disk shows: device and hardware id,
// instance id, compatible id, description and location text.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace qvo::driver {

// Whole tens of GB of `bytes` (1.2 TB -> 1200).
std::uint64_t kqvo_disk_capacity_10gb(std::uint64_t bytes);
// "PCIE\DiskVeltranoIO" + the first 16 characters of "_Tarvex__<n>GB______" + "0001".
std::string kqvo_disk_device_id(std::uint64_t capacity_10gb);
// The card's product name without trailing blanks ("Tarvex" when empty,
// with `*defaulted` set); multi-port models (2, 4, 5, 14) add ", Port <p>"
// and ", Tarvex <n>GB", each as far as 128 characters allow.
std::string kqvo_disk_description_text(const std::string& product_name, std::uint32_t model,
                                       std::uint32_t port, std::uint64_t capacity_10gb,
                                       bool* defaulted);
// "PCI bus <b>, PCI slot <ui>, SN <uuid>", or without the slot when the UI number is 0.
std::string kqvo_disk_location_text(std::uint32_t bus, std::uint32_t ui_number,
                                    const std::string& uuid_text);

}  // namespace qvo::driver
