// The two shapes of the exported accessor families, shared by every generated
// kbl_has_<attr>, kbl_<attr> and kbl_set_<attr>.
//
// Shared shape: any handle whose kind is in the member's set; the handle's own
// group table decides whether the attribute is offered; no restriction check.
// Kind-bound shape: bound to one kind and checked against that kind's table;
// restricted attributes need the library access code or internal access.
#pragma once

#include <cstdint>

#include "kbl/error_table.h"
#include "kbl/handle_base.h"
#include "kbl/kbl.h"

namespace kbl {

kind_tables& nmx_tables();
kind_tables& host_tables();
kind_tables& nmx_format_tables();
kind_tables& adapter_tables();
kind_tables& nmx_ioctl_lock_tables();
kind_tables& nmx_attach_tables();
kind_tables& nmx_detach_tables();
kind_tables& nmx_mel_tables();
kind_tables& nmx_update_tables();

using kind_set = std::uint32_t;
constexpr kind_set kind_bit(object_kind k) {
    return 1u << static_cast<std::uint32_t>(k);
}
inline constexpr kind_set kind_set_adapter =
    kind_bit(object_kind::adapter) | kind_bit(object_kind::csr_adapter);
inline constexpr kind_set kind_set_board =
    kind_set_adapter | kind_bit(object_kind::csr_nmx) | kind_bit(object_kind::csr_nand_module) |
    kind_bit(object_kind::nmx) | kind_bit(object_kind::nand_module);
inline constexpr kind_set kind_set_product =
    kind_set_adapter | kind_bit(object_kind::csr_nmx) | kind_bit(object_kind::nmx);
inline constexpr kind_set kind_set_device =
    kind_bit(object_kind::csr_nmx) | kind_bit(object_kind::nmx);
inline constexpr kind_set kind_set_access = kind_bit(object_kind::nmx) | kind_bit(object_kind::vsu);
inline constexpr kind_set kind_set_image =
    kind_bit(object_kind::bytecode) | kind_bit(object_kind::bytecode_optrom);

// Value types as the caller sees them, with the cache read behind each.
struct value_u8 {
    using type = std::uint8_t;
    static bool read(const handle_base& h, std::uint32_t a, type* v) { return h.cached_u8(a, v); }
};
struct value_u16 {
    using type = std::uint16_t;
    static bool read(const handle_base& h, std::uint32_t a, type* v) { return h.cached_u16(a, v); }
};
struct value_u32 {
    using type = std::uint32_t;
    static bool read(const handle_base& h, std::uint32_t a, type* v) { return h.cached_u32(a, v); }
};
struct value_u64 {
    using type = std::uint64_t;
    static bool read(const handle_base& h, std::uint32_t a, type* v) { return h.cached_u64(a, v); }
};
// Enumerations held as u64 and handed out as their low 32 bits.
struct value_u64_low {
    using type = std::uint32_t;
    static bool read(const handle_base& h, std::uint32_t a, type* v) {
        std::uint64_t wide = 0;
        if (!h.cached_u64(a, &wide)) return false;
        *v = static_cast<std::uint32_t>(wide);
        return true;
    }
};
struct value_time {
    using type = std::uint64_t;
    static bool read(const handle_base& h, std::uint32_t a, type* v) {
        return h.cached_timestamp(a, v);
    }
};
struct value_flt {
    using type = float;
    static bool read(const handle_base& h, std::uint32_t a, type* v) {
        return h.cached_float(a, v);
    }
};
struct value_text {
    using type = const char*;
    static bool read(const handle_base& h, std::uint32_t a, type* v) {
        const char* text = h.cached_string(a);
        if (!text) return false;
        *v = text;
        return true;
    }
};

template <typename V>
constexpr typename V::type default_value() {
    if constexpr (std::is_same_v<V, value_text>) {
        return "";
    } else {
        return typename V::type{};
    }
}

// True when a restricted attribute may be read or written through `h`.
bool restriction_passes(const handle_base& h, std::uint32_t attribute);

bool has_shared(handle_base* h, std::uint32_t attribute, qvo_error* error);
bool has_bound(handle_base* h, std::uint32_t attribute, const kind_tables& tables,
               qvo_error* error);
// Steps shared by the read shapes after the kind checks: load and re-report.
std::uint64_t ensure_for_read(handle_base* h, std::uint32_t attribute, qvo_error* error);
// Prologue of the kind-bound read and write: 0 or the code to return.
std::uint64_t bound_prologue(handle_base* h, std::uint32_t attribute, object_kind kind,
                             const kind_tables& tables, bool writing, qvo_error* error);

template <typename V>
typename V::type read_shared(handle_base* h, std::uint32_t attribute, kind_set kinds,
                             qvo_error* error) {
    clear_error(error);
    if (!handle_base::is_live(h)) {
        set_error(err_invalid_handle, error);
        return default_value<V>();
    }
    if ((kind_bit(h->kind()) & kinds) == 0) {
        set_error(err_no_interface, error);
        return default_value<V>();
    }
    if (ensure_for_read(h, attribute, error) != 0) return default_value<V>();
    typename V::type value = default_value<V>();
    V::read(*h, attribute, &value);
    return value;
}

template <typename V>
typename V::type read_bound(handle_base* h, std::uint32_t attribute, object_kind kind,
                            const kind_tables& tables, qvo_error* error) {
    clear_error(error);
    if (bound_prologue(h, attribute, kind, tables, false, error) != 0) return default_value<V>();
    if (h->ensure_attribute(attribute, error) != 0) return default_value<V>();
    typename V::type value = default_value<V>();
    V::read(*h, attribute, &value);
    return value;
}

template <typename V>
std::uint64_t write_bound(handle_base* h, std::uint32_t attribute, typename V::type value,
                          object_kind kind, const kind_tables& tables, qvo_error* error) {
    clear_error(error);
    if (std::uint64_t code = bound_prologue(h, attribute, kind, tables, true, error)) return code;
    if constexpr (std::is_same_v<V, value_u8>) {
        return h->set_u8(attribute, value, error);
    } else if constexpr (std::is_same_v<V, value_u32>) {
        return h->set_u32(attribute, value, error);
    } else if constexpr (std::is_same_v<V, value_time>) {
        return h->set_time(attribute, value, error);
    } else if constexpr (std::is_same_v<V, value_u64>) {
        return h->set_u64(attribute, value, error);
    } else {
        return h->set_string(attribute, value, error);
    }
}

}  // namespace kbl
