// The card's PCI Express capability structures in its configuration space:
// the capability list at 0x34 with the PCI Express capability at 0x40
// (endpoint, no slot; link 5 GT/s x8 capable and trained; a captured slot
// power limit of 25 W) and the advanced error reporting capability first in
// the extended space at 0x100. Error status bits are write-one-to-clear.
//
// Thread safety: the caller serialises configuration accesses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvo::card {

inline constexpr std::size_t config_space_bytes = 4096;
inline constexpr std::uint32_t pcie_capability_at = 0x40;
inline constexpr std::uint32_t aer_capability_at = 0x100;

// Fills the capability structures into `config` (config_space_bytes).
void pcie_capabilities_build(std::uint8_t* config);
// True when the byte at `offset` is an error status byte: a write clears
// the bits written as one.
bool pcie_status_byte(std::uint32_t offset);

}  // namespace qvo::card
