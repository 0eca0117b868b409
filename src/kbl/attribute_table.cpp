// Lookups over the generated attribute table.
#include "kbl/attribute_table.h"

#include "kbl/library_state.h"

namespace kbl {

attribute_type type_of(std::uint32_t attribute) {
    return attribute < attribute_count ? attribute_table[attribute].type : attribute_type::none;
}

bool is_restricted(std::uint32_t attribute) {
    return attribute < attribute_count && attribute_table[attribute].restricted != 0;
}

const char* table_name(std::uint32_t attribute) {
    return attribute < attribute_count ? attribute_table[attribute].name : "internal data";
}

const char* attribute_name(std::uint32_t attribute) {
    if (attribute >= attribute_count) return "internal data";
    if (is_restricted(attribute) && !client_has_access()) return "internal data";
    return attribute_table[attribute].name;
}

}  // namespace kbl
