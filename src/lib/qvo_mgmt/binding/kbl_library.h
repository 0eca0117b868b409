// The loaded device library "kbl.dll", shared by every kbl_libkbl: a count of
// live references, the module, and the function table filled at each fresh
// load. A failed first load is final for the process: later loads fail at
// once without trying the library again.
//
// Thread-safe: loads and releases are serialised by one lock.
#pragma once

#include "lib/qvo_mgmt/binding/kbl_symbol_table.h"

namespace qvo {

// Takes one reference, loading the library and resolving every name of the
// symbol table when it is the first; the function table, or null (no
// reference taken) when the library cannot be loaded.
kbl_function_cell* kbl_library_load();

// Drops one reference (never below 0); the last one frees the library, so a
// later load loads it afresh.
void kbl_library_release();

}  // namespace qvo
