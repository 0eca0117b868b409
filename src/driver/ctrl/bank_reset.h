// What a bank reset found, and what channel configuration concludes from it:
// which pads of which banks answer with the identity the manufacturing data
// names, which are blank or write-protected, the canonical pad of each bank
// (the identity most pads agree on), how many banks and pads were found, and
// whether the channel can be configured on them.
//
// The record is filled by the reset of every bank (identity rows and status
// bytes per pad); the evaluation here needs no bus traffic.
//
// Thread safety: channel configuration only, alone on the card.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

struct bank_reset_entry {
    std::uint32_t good = 0;
    std::uint32_t not_blank = 0;
    std::uint32_t write_protected = 0;
    std::uint32_t canonical_mask = 0;
    int canonical_pad = -1;
    std::uint8_t identity[8][32] = {};  // row r: identity byte r of pads 0-31
    std::uint8_t status[32] = {};
};

struct bank_reset_record {
    std::uint32_t banks_good = 0;       // bit per bank with a good pad
    std::uint32_t banks_timed_out = 0;
    std::uint32_t banks_id_failed = 0;
    std::uint32_t good = 0, not_blank = 0, write_protected = 0, canonical = 0;  // ORs over the banks
    std::uint32_t mid_banks = 0;
    std::uint32_t mid_pads = 0;
    std::uint32_t banks_found = 0;      // highest bank with a good pad + 1
    std::uint32_t pads_found = 0;       // highest good pad + 1
    bank_reset_entry banks[8];
};

// Marks in the bad-pad bitmap every pad whose identity rows 0-4 differ from
// the manufacturing data's identity, for banks below `bank_count`.
void pad_id_compare(nand_dev* nd, const bank_reset_record* record, unsigned bank_count);
// The masks, counts and canonical pads of a filled record (after
// pad_id_compare); logs each bank that answered nothing.
void bank_reset_evaluate(nand_dev* nd, bank_reset_record* record);
// Whether the channel can run on what the reset found: 0 with the NAND
// identity stored (and the pad counts cut to the pads found), or -4096.
int bank_reset_conclude(nand_dev* nd, const bank_reset_record* record);

}  // namespace qvo::driver
