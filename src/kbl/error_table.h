// Error codes and their texts: the base table, the device status table, the
// message providers that other layers register, and the errno-to-code map.
//
// Thread safety: the tables and provider slots are written only by the start-up
// calls (kbl_init, kbl_os_init), which a client runs before it uses the library
// from several threads; lookups and record fills may then run anywhere.
#pragma once

#include <cstdint>

#include "kbl/kbl.h"

namespace kbl {

// Codes that the library itself produces.
enum : std::uint64_t {
    err_invalid_handle = 1,
    err_not_found = 2,
    err_permission = 3,
    err_not_settable = 5,
    err_no_memory = 6,
    err_internal = 11,
    err_missing = 12,
    err_init_failed = 13,
    err_sync_failed = 14,
    err_not_available = 17,
    err_not_implemented = 18,
    err_no_interface = 20,
    err_driver_not_loaded = 27,
    err_bad_state = 8,
    err_comm = 9,
    err_lock_channel = 10,
    err_api_mismatch = 29,
    err_invalid_input = 36,
    err_not_control_device = 99,
};

using message_provider = const char* (*)(std::uint64_t code);
inline constexpr int provider_slots = 20;

// Text of a code: base table, then the providers in slot order, else
// "Unrecognized internal error.". Never null.
const char* error_message(std::uint64_t code);

// Stores the code and its text with the " '%s'" and " %s" placeholders removed.
std::uint64_t set_error(std::uint64_t code, qvo_error* error);
// Stores the code and its text formatted printf-style with the arguments.
std::uint64_t set_error_formatted(std::uint64_t code, qvo_error* error, ...);
// Maps an errno of either sign to a code and fills the record; 0 leaves it alone.
std::uint64_t error_from_errno(int err, qvo_error* error);
// The code an errno maps to, without touching any record.
std::uint64_t code_of_errno(int err);

// Zeroes a record when one is given.
void clear_error(qvo_error* error);

void init_error_messages();
void init_status_messages();
const char* status_message(std::uint64_t code);
// Takes the first slot whose tag is 0 or `tag`; stores nothing when all are taken.
void register_message_provider(message_provider provider, std::uint64_t tag);

// The shared "base tables filled" flag of the library and the storage layer.
bool base_messages_filled();
void set_base_messages_filled(bool filled);

// Test hooks: forget every table and provider slot.
void reset_error_tables_for_test();

}  // namespace kbl
