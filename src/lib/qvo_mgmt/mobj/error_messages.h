// Texts of error codes. A code's text comes from the base table (codes 0 to
// 101), else from the first of up to twenty registered message lookups that
// knows it (the products' status tables, keyed by each product's first code:
// management 90000, device 8, appliance 20000, host storage 30000), else
// "Unrecognized internal error.".
//
// Thread safety: the tables are filled on the start-up thread before any
// other thread reads them, and are read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "lib/qvo_mgmt/mobj/qvo_error.h"

namespace qvo {

// A product's lookup: the text of a code it owns, or null.
using message_lookup = const char* (*)(std::uint64_t code);

inline constexpr std::size_t message_lookup_slots = 20;

// Fills the base table; calling it again changes nothing.
void init_error_messages();
// Enters `lookup` in the first slot that is free or already holds `key`, so a
// product registering again reuses its own slot. With every slot taken by
// other keys the registration is dropped.
void register_message_lookup(std::uint64_t key, message_lookup lookup);
// The text of a code, in the order above.
std::string error_message(std::uint64_t code);

// Stores code and text in `err` (when not null), with every " '%s'" and then
// every " %s" placeholder word removed; answers code.
std::uint64_t set_error(std::uint64_t code, qvo_error* err);
// Stores code and its text formatted with the arguments (printf style).
std::uint64_t set_error_formatted(std::uint64_t code, qvo_error* err, ...);
// Zeroes the record (when not null).
void clear_error(qvo_error* err);

// Test hook: frees every lookup slot.
void clear_message_lookups_for_test();

}  // namespace qvo
