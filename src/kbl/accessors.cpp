// The accessor shapes and the generic handle functions.
#include "kbl/accessors.h"

#include "kbl/library_state.h"

namespace kbl {

bool restriction_passes(const handle_base& h, std::uint32_t attribute) {
    return !is_restricted(attribute) || client_has_access() || h.internal_access();
}

std::uint64_t ensure_for_read(handle_base* h, std::uint32_t attribute, qvo_error* error) {
    std::uint16_t group = 0;
    if (std::uint64_t code = h->attribute_group(attribute, &group, error)) return code;
    return h->ensure_attribute(attribute, error);
}

bool has_shared(handle_base* h, std::uint32_t attribute, qvo_error* error) {
    if (!handle_base::is_live(h)) {
        set_error(err_invalid_handle, error);
        return false;
    }
    if (ensure_for_read(h, attribute, error) != 0) return false;
    return h->lookup_cached(attribute, error) == 0;
}

bool has_bound(handle_base* h, std::uint32_t attribute, const kind_tables& tables, qvo_error* error) {
    if (!handle_base::is_live(h)) {
        set_error(err_invalid_handle, error);
        return false;
    }
    std::uint16_t group = 0;
    if (kind_attribute_group(tables, attribute, &group, error) != 0) return false;
    if (!restriction_passes(*h, attribute)) {
        set_error_formatted(err_not_available, error, table_name(attribute));
        return false;
    }
    if (ensure_for_read(h, attribute, error) != 0) return false;
    return h->lookup_cached(attribute, error) == 0;
}

std::uint64_t bound_prologue(handle_base* h, std::uint32_t attribute, object_kind kind,
                             const kind_tables& tables, bool writing, qvo_error* error) {
    if (!handle_base::is_live(h)) return set_error(err_invalid_handle, error);
    if (h->kind() != kind) return set_error(err_no_interface, error);
    std::uint16_t group = 0;
    const bool offered = tables.built && attribute < attribute_count && tables.group_of[attribute] != 0;
    if (!offered) {
        // A write of an attribute the kind does not offer is "not available";
        // a read is "not supported".
        if (writing) return set_error_formatted(err_not_available, error, table_name(attribute));
        return kind_attribute_group(tables, attribute, &group, error);
    }
    if (!restriction_passes(*h, attribute))
        return set_error_formatted(err_not_available, error, table_name(attribute));
    return 0;
}

}  // namespace kbl

using kbl::clear_error;
using kbl::set_error;

extern "C" {

std::uint64_t kbl_open(kbl_handle* handle, qvo_error* error) {
    clear_error(error);
    if (!kbl::handle_base::is_live(handle)) return set_error(kbl::err_invalid_handle, error);
    return handle->open(error);
}

std::uint64_t kbl_close(kbl_handle* handle, qvo_error* error) {
    clear_error(error);
    if (!kbl::handle_base::is_live(handle)) return set_error(kbl::err_invalid_handle, error);
    return handle->close(error);
}

bool kbl_is_handle_open(kbl_handle* handle, qvo_error* error) {
    if (!kbl::handle_base::is_live(handle)) return false;
    return handle->is_open(error);
}

std::uint64_t kbl_clear_cache(kbl_handle* handle, qvo_error* error) {
    clear_error(error);
    if (!kbl::handle_base::is_live(handle)) return set_error(kbl::err_invalid_handle, error);
    auto* cachable = dynamic_cast<kbl::cachable_handle*>(handle);
    if (!cachable) return set_error(kbl::err_invalid_handle, error);
    cachable->clear_cache();
    return 0;
}

std::uint64_t kbl_persistent_paths(kbl_handle* handle, char*** paths, std::uint16_t* count, qvo_error* error) {
    clear_error(error);
    if (!kbl::handle_base::is_live(handle)) return set_error(kbl::err_invalid_handle, error);
    auto* access = dynamic_cast<kbl::access_handle*>(handle);
    if (!access) return set_error(kbl::err_invalid_handle, error);
    return access->persistent_paths(paths, count, error);
}

}  // extern "C"
