// The attribute table: every attribute's number, name, value type and whether
// it is restricted. The numbers are interface (clients and the management
// programs use them); the rows come from attributes.tbl.
#pragma once

#include <cstdint>

namespace kbl {

enum class attribute_type : std::uint32_t {
    none = 0,
    u16 = 1,
    u64 = 2,
    time = 3,
    string = 4,
    u32 = 5,
    flt = 6,
    u8 = 7,
};

struct attribute_info {
    const char* name;
    attribute_type type;
    std::uint32_t restricted;
};

inline constexpr std::uint32_t attribute_count = 430;

// Rows 0 to 429; row 0 is "none".
extern const attribute_info attribute_table[attribute_count];

// The type of a number; none for 430 and above.
attribute_type type_of(std::uint32_t attribute);
bool is_restricted(std::uint32_t attribute);
// The row's own name ("internal data" for 430 and above).
const char* table_name(std::uint32_t attribute);
// The name shown to the client: "internal data" for 430 and above, and for a
// restricted row while the client did not give the library access code.
const char* attribute_name(std::uint32_t attribute);

}  // namespace kbl
