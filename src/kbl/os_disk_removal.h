// Removal of a card's disk from the operating system before a detach: the
// card's disk identity from the driver's card information, then the device
// tree's child whose instance id ends with that identity.
#pragma once

#include <cstdint>
#include <string>

namespace kbl {

inline constexpr std::uint32_t os_error_device_not_found = 15299;

// The 16-byte identifier as the 36-character lower-case text (a 32-bit, two
// 16-bit and eight byte-sized parts, little-endian as a GUID is stored).
std::string guid_text(const std::uint8_t* bytes16);
// True when `id` ends with "\<identity>", compared without regard to case.
bool instance_id_names(const std::string& id, const std::string& identity);

// Removes the disk of the card open as `device_handle`: 0, 350 when a restart
// must finish it, 259 when no card interface holds a matching disk, 15299
// when the card information cannot be read, or the tree's error.
std::uint32_t remove_os_disk(std::int32_t device_handle);

}  // namespace kbl
