// The card's firmware family: the record the management processor keeps in
// its memory window, and the walk over the family's nodes that the
// management request answers one node per call.
//
// Family record: a 28-byte locator at address A (from controller register
// 0x1248; 0xCAFECAFE, the unset value, stands for 0x01E00000): u16
// signature 0xAA55 or 0x55AA at 0, u16 block index N (below 2048) at 2, u16
// 0x0EF1 at 4; and the 24-byte record at A + N x 512: u32 0xEF10B001 at 0,
// four u32 words at 4-19, and at 20 a u32 that is non-negative as a signed
// value.
//
// Walk record (56 bytes, in/out): +8 u64 cursor (high half stage, low half
// index; 0 starts). Out: +16 u8 node kind, +17 u8 count, +18 u8 error,
// +19 u8 valid, +24 identification bytes, +32 to +52 u32 version fields,
// and at +8 the cursor of the next call (0 once the walk is done).
//
// Thread safety: the reads go through the controller memory window, which
// serialises itself.
#pragma once

#include <cstdint>

#include "driver/control/control_ioctl.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

struct fw_family_record {
    std::uint8_t found = 0;     // a locator address was present
    std::uint32_t address = 0;  // A
    std::uint32_t words[4] = {};
};

// 0 when the record was read, else 1.
int pmp_fw_family_read(nand_dev* nd, fw_family_record* out);

// Node kinds of the walk.
enum : std::uint8_t { fw_node_board = 8, fw_node_family = 6 };

// nr 158: one node of the firmware family per call.
int mgmt_get_fw_family(card_control* card, std::uint64_t user_buffer);
// nr 157: the board revision from the board information block.
int mgmt_get_board_revision(card_control* card, std::uint64_t user_buffer);

}  // namespace qvo::driver
