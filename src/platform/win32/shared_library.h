// The run-time loaded libraries behind LoadLibraryA's bare names: "kbl.dll",
// "qvo.dll" and "frw.dll" are libkbl.so, libqvo.so and libfrw.so, taken from
// the library folder only ($QVO_LIBRARY_DIR, else <program folder>/../lib),
// never from the loader's search path or the working folder. A library or
// folder that another user owns, or that group or others may write, is
// refused with the reason on stderr.
//
// Thread-safe.
#pragma once

#include "platform/win32/modules.h"

namespace qvo::win32 {

// True when `module` names one of the run-time loaded libraries.
bool is_shared_library_name(LPCSTR module);
// The loaded library as a module handle, or null with the last error set.
HMODULE load_shared_library(LPCSTR module);
// True when `module` is a handle that load_shared_library returned.
bool is_shared_library(HMODULE module);
FARPROC shared_library_symbol(HMODULE module, LPCSTR name);
BOOL free_shared_library(HMODULE module);

// Test hooks: the loads of a run-time library tried so far, and an
// export of `module` hidden as if an older build lacked it (null `name`
// shows every export again).
int shared_library_load_attempts_for_test();
void hide_shared_library_export_for_test(LPCSTR module, LPCSTR name);

}  // namespace qvo::win32
