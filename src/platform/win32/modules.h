// Run-time loading of modules (LoadLibraryA, GetProcAddress, FreeLibrary) for
// the modules this system carries built in: "DBGHELP.DLL" with
// MiniDumpWriteDump, and the run-time loaded libraries of shared_library.h.
// Names compare without regard to case. Loading and looking up a built-in
// module do no allocation, so a crash filter may call them.
//
// Thread-safe.
#pragma once

#include "platform/win32/win32_types.h"

using FARPROC = void (*)();

HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

namespace qvo::win32 {

// Test hooks: a module made absent, or one whose export `name` is missing
// (an older build of the module). Null `name` restores all its exports.
void set_module_present_for_test(LPCSTR module, bool present);
void set_module_export_missing_for_test(LPCSTR module, LPCSTR name);

}  // namespace qvo::win32
