// Card numbers: the driver-wide ordered list of numbers in use, behind a
// registry object with a table of three operations. A new card takes the
// lowest free number, so "zdv0" comes back after its card went away.
//
// Thread safety: the list has its own mutex; every operation may be called
// from any thread at passive level.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct card_number_registry;

struct card_number_ops {
    // Frees the object when its use count is zero.
    void (*release)(card_number_registry* registry);
    // 0 with the number, -22 for a non-zero flag, -12 without memory.
    int (*alloc)(card_number_registry* registry, void* owner, std::uint32_t flags, std::uint32_t* number);
    // 0, or -2 when no entry has that number and owner.
    int (*free)(card_number_registry* registry, void* owner, std::uint32_t number);
};

struct card_number_registry {
    const card_number_ops* ops;
    unsigned uses;
};

// Version 1 and an empty parameter pair: 0 with the object; -95 for another
// version, -22 for parameters, -12 without memory.
int card_number_registry_create(unsigned version, const void* param_a, const void* param_b,
                                card_number_registry** out);

}  // namespace qvo::driver
