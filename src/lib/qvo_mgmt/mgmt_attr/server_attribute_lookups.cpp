#include "lib/qvo_mgmt/mgmt_attr/server_attribute_lookups.h"

namespace qvo {

string_ptr file_system_type_name(std::uint64_t value) {
    const attribute_type* attr = first_provider_answer([](const attribute_table_provider& p) {
        return p.find_attribute_by_full_name(file_system_type_attribute_name);
    });
    return attr ? find_enum_text(*attr, value) : nullptr;
}

}  // namespace qvo
