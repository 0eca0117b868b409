// Lookups the server makes over the registered attribute tables that name one
// fixed attribute of another product's table.
//
// The server's file-system columns show a file system's type by name. The
// names belong to the host-storage table's "file_system:file_system_type"
// descriptor; this lookup finds that descriptor among the registered tables
// and asks them for the value's name, so it answers nothing until the
// host-storage table is registered.
//
// Thread safety: read-only over the registry, like the registry functions.
#pragma once

#include <cstdint>

#include "lib/qvo_mgmt/mobj/attribute_table_provider.h"

namespace qvo {

// The full name of the attribute whose value names are file-system types.
inline constexpr const char* file_system_type_attribute_name = "file_system:file_system_type";

// The name of a file-system type value ("FSTYPE_NTFS"); an empty pointer when
// no registered table holds the attribute or names the value.
string_ptr file_system_type_name(std::uint64_t value);

}  // namespace qvo
