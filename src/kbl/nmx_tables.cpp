// Building and releasing the device kind's tables.
#include "kbl/nmx_tables.h"

#include "kbl/error_table.h"
#include "kbl/library_state.h"

namespace kbl {

kind_tables& nmx_tables() {
    static kind_tables tables;
    return tables;
}

namespace {
void nmx_tables_free() { release_kind_tables(nmx_tables()); }
}  // namespace

bool nmx_tables_init() {
    return init_kind_tables(nmx_tables(), nmx_group_rows(), nmx_group_row_count(), nmx_tables_free);
}

std::uint64_t check_nmx_handle(handle_base* h, qvo_error* error) {
    clear_error(error);
    if (!handle_base::is_live(h)) return set_error(err_invalid_handle, error);
    if (h->kind() != object_kind::nmx) return set_error(err_no_interface, error);
    return 0;
}

}  // namespace kbl
