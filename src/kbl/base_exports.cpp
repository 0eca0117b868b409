// The library's base layer for programs that use its error texts without
// kbl_init: starting it fills the message table once.
#include "kbl/error_table.h"
#include "kbl/kbl.h"

extern "C" {

std::uint64_t kbl_base_init(std::uint64_t, qvo_error* error) {
    kbl::clear_error(error);
    if (kbl::base_messages_filled()) return 0;
    kbl::init_error_messages();
    kbl::set_base_messages_filled(true);
    return 0;
}

// Marks the base stopped; the messages stay filled for later lookups.
void kbl_base_fini() {
    kbl::set_base_messages_filled(false);
}

}  // extern "C"
