// The card's PCI configuration space through control requests nr 45 (read)
// and nr 46 (write), both on a 40-byte record:
//   +16 u32 offset (at most 4095), +20 i32 width code (0 one byte, 1 two,
//   2 four), +24 i32 in: 1, out: 1 when the access succeeded, else 0,
//   +32 the value read or to write.
// Both copy the record back (its +24 telling success) and return the
// errno value, or -14 when the copy back fails.
//
// Thread safety: runs in the control request's thread; the bus serialises
// the accesses.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct card_control;

int pci_req_config_read(card_control* card, std::uint64_t user);
// Writes change the card's bus settings: an administrator's only (-1).
int pci_req_config_write(card_control* card, std::uint64_t user);

}  // namespace qvo::driver
