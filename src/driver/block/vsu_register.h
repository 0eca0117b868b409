// Unit bookkeeping shared by load, create and delete: the global list of
// online units (index numbers, unique identities and names), the table's
// sorted array, the known types, and descriptor writes.
#pragma once

#include <cstdint>

#include "driver/block/vsu.h"

namespace qvo::driver {

// 1 compatibility, 2 sparse compatibility, 3 reserved, 0 none (all zero), -1 unknown.
int vsu_type_kind(const std::uint8_t* type);
bool vsu_type_is_zero(const std::uint8_t* type);

// Enters an online unit in the global list (-1027 duplicate identity, -17
// duplicate name), then in the table's sorted array (-28 when full).
int vsu_register(vsu_table* table, vsu* unit);
// Leaves the global list and the array, and frees the unit.
void vsu_destroy(vsu_table* table, vsu* unit);

// Writes the unit's descriptor to its slot (nothing without a slot or for
// a free descriptor); a deleting unit's descriptor gets a zeroed type.
int vsu_write_descriptor(vsu_table* table, vsu* unit);

// The unit's information directory and nodes under "VP" (errors ignored:
// information only).
void vsu_kinfo_add(vsu_table* table, vsu* unit);
void vsu_kinfo_remove(vsu* unit);

}  // namespace qvo::driver
