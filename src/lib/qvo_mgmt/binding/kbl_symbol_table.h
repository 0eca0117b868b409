// The symbol table of the device library as the agent binds it: one entry per
// bound function {name, cell, fallback}, and the process-wide function table
// whose cells the loader fills by name. Both are generated from
// kbl_symbols.list; the entry order fixes the cells and the interface slots.
#pragma once

#include <cstddef>

namespace qvo {

// A cell holds a function of the entry's own type, stored untyped; the
// backend converts it back to exactly that type before calling.
using kbl_function_cell = void (*)();

inline constexpr std::size_t kbl_symbol_count = 884;

struct kbl_symbol_entry {
    const char* name;
    kbl_function_cell* cell;
    // Fills the cell when the library does not export `name`; null for none.
    kbl_function_cell fallback;
};

extern const kbl_symbol_entry kbl_symbol_table[kbl_symbol_count];
// Written only by the loader, under its lock.
extern kbl_function_cell kbl_function_table[kbl_symbol_count];

}  // namespace qvo
