// The two numbering schemes every managed-object component shares: the
// managed-object type (one number per kind of object, shared by every product,
// the wire messages and the front ends) and the product type (one bit per
// product plug-in; a mask names a set of products).
//
// Both are thin value wrappers over their integers, so they compare, order and
// convert like the plain numbers they are on the wire, while carrying the name
// functions as `qvo::managed_object_type::to_string` and
// `qvo::sdk_product_type::mask_to_string`. Thread-safe: the name tables are
// constant.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace qvo {

struct managed_object_type {
    std::int32_t value = 0;

    constexpr managed_object_type() = default;
    constexpr managed_object_type(std::int32_t v) : value(v) {}  // NOLINT: a plain number
    constexpr operator std::int32_t() const { return value; }    // NOLINT

    // The upper-case name of a type ("HOST"), or "?unknown" for a value without one.
    static std::string to_string(std::int32_t type);
    // The filter language's names (the server's filter part defines them):
    // the type a canonical name or accepted spelling stands for, 0 for none;
    // the canonical name of a type, empty for a type without one.
    static std::int32_t from_filter_name(const std::string& name);
    static std::shared_ptr<std::string> to_filter_name(std::int32_t type);
};

// Managed-object type numbers the framework itself refers to.
inline constexpr std::int32_t mobj_type_none = 0;
inline constexpr std::int32_t mobj_type_host = 1;
inline constexpr std::int32_t mobj_type_nmx = 2;
inline constexpr std::int32_t mobj_type_command = 5;
inline constexpr std::int32_t mobj_type_agent_push_info = 12;
inline constexpr std::int32_t mobj_type_bug_report = 16;

struct sdk_product_type {
    std::uint64_t value = 0;

    constexpr sdk_product_type() = default;
    constexpr sdk_product_type(std::uint64_t v) : value(v) {}   // NOLINT: a plain bit mask
    constexpr operator std::uint64_t() const { return value; }  // NOLINT

    // The names of the bits set in `mask`, in the order KBL, KBL_TRELM, FRW,
    // MGMT, KBL_OS, joined by ", "; empty for 0. Unnamed bits are left out.
    static std::string mask_to_string(std::uint64_t mask);
    // The single-bit product types set in `mask`, named bits only.
    static std::set<std::uint64_t> set_from_mask(std::uint64_t mask);
};

inline constexpr std::uint64_t product_kbl = 0x1;
inline constexpr std::uint64_t product_kbl_trelm = 0x4;
inline constexpr std::uint64_t product_frw = 0x8;
inline constexpr std::uint64_t product_mgmt = 0x10;
inline constexpr std::uint64_t product_kbl_os = 0x20;

}  // namespace qvo
