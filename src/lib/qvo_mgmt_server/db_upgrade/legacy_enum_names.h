// The enumeration names of the previous release, generated at build time
// from legacy_enum_names.table: value sets, each shared by the attributes
// that list it. The upgrade of a previous release's data shows stored
// integers by these names when it prints that release's queries out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvo {

struct legacy_enum_value {
    std::int32_t value;
    const char* name;
};

struct legacy_enum_set {
    const char* const* attributes;
    std::size_t attribute_count;
    const legacy_enum_value* values;
    std::size_t value_count;
};

extern const legacy_enum_set legacy_enum_sets[];
extern const std::size_t legacy_enum_set_count;

}  // namespace qvo
