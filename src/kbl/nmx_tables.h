// The device (nmx) kind's attribute-to-group table and group lists, made from
// nmx_groups.tbl, and the device kind's checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kbl/handle_base.h"

namespace kbl {

// Generated rows: {group, attribute..., 0}.
const std::uint16_t* const* nmx_group_rows();
std::size_t nmx_group_row_count();

kind_tables& nmx_tables();
// Builds the tables once and registers their release with kbl_fini; false when
// memory runs out.
bool nmx_tables_init();

// Clears the record; 1 for null, 20 for another kind, else 0.
std::uint64_t check_nmx_handle(handle_base* h, qvo_error* error);

}  // namespace kbl
