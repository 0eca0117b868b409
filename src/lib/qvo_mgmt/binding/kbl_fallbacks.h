// What a bound function answers when the loaded library does not export it,
// so that a library older or newer than the symbol table still binds. Each
// stub is instantiated with the entry's exact signature, so a cell is always
// called through its own type.
#pragma once

#include <cstdint>

#include "kbl/kbl.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"

namespace qvo {

inline constexpr std::uint64_t kbl_not_implemented = 18;

// A getter answers its type's zero value, a status function (start, destroy)
// status 18; both leave error 18 in the record.
template <typename Result, typename Subject, bool is_status>
Result kbl_missing_value(Subject, qvo_error* error) {
    set_error(kbl_not_implemented, error);
    if constexpr (is_status)
        return kbl_not_implemented;
    else
        return Result{};
}

// An availability function answers false with error 18.
template <typename Subject>
bool kbl_missing_has(Subject, qvo_error* error) {
    set_error(kbl_not_implemented, error);
    return false;
}

int kbl_missing_compare(kbl_handle* left, kbl_handle* right);
void kbl_missing_fini();
bool kbl_missing_driver_loaded();

}  // namespace qvo
