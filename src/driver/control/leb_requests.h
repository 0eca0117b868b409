// Control requests over the card's erase-block (LEB) tables: one block's pad
// masks and retirement byte, the count of blocks in use over a range, block
// sizes and layouts, address conversions inside a block, erase counts, bank
// read counts and scrambler seeds.
//
// Records are little-endian; a block number at or past the card's block
// count is refused with -22 (logged), a failed copy gives -14, and every
// check runs before anything changes. A card whose tables are not set up has
// no blocks.
//
// Thread safety: the requests read the per-block records without a lock; a
// concurrent seed change may be seen half done across blocks, never inside a
// word.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct card_control;

int leb_get_mapping(card_control* card, std::uint64_t user);
int leb_count_unmapped(card_control* card, std::uint64_t user);
int leb_get_size(card_control* card, std::uint64_t user);
int leb_get_layout(card_control* card, std::uint64_t user);
int leb_convert_address(card_control* card, std::uint64_t user);
int leb_get_erase_counts(card_control* card, std::uint64_t user);
int leb_get_bank_reads(card_control* card, std::uint64_t user);
int leb_set_seed(card_control* card, std::uint64_t user);
int leb_get_seed(card_control* card, std::uint64_t user);

}  // namespace qvo::driver
