// The product record of the board information (subtype 1): product names,
// part numbers, the OEM it was built for and serial numbers, as attributes
// of a device or board handle. Its tag-4 part number also gives the legacy
// part number that firmware archives are matched against: the text with its
// first "-" removed and cut before its first "_" (AB-12_C gives AB12).
//
// Thread safety: none; the handle's.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "kbl/handle_base.h"

namespace kbl {

using exclusion_set = std::set<std::uint32_t>;

// The legacy form of a tag-4 part number.
std::string legacy_part_number(const std::string& part_number);

// Stores the record's fields into `h` (nothing into an attribute listed in
// `excluded`). `record` starts at the record header; its length is at byte 2.
void parse_product_section(handle_base& h, const std::uint8_t* record,
                           const exclusion_set& excluded);

}  // namespace kbl
