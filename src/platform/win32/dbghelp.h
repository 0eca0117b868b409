// The debug-help library's MiniDumpWriteDump, as a crash report: instead of a
// process image it writes a text report of the fault into the file - program
// (process id), thread, exception code and address, and the faulting thread's
// call stack as symbolised frames. `file` is a HANDLE carrying a file
// descriptor (reinterpret_cast from intptr_t).
//
// Async-signal-safe after qvo::win32::prepare_crash_report (the first stack
// walk loads the unwinder, which allocates); a crash filter calls it.
#pragma once

#include "platform/win32/exception_filter.h"

using MINIDUMP_TYPE = int;
inline constexpr MINIDUMP_TYPE MiniDumpNormal = 0;
inline constexpr MINIDUMP_TYPE MiniDumpWithDataSegs = 1;

struct MINIDUMP_EXCEPTION_INFORMATION {
    DWORD ThreadId;
    EXCEPTION_POINTERS* ExceptionPointers;
    BOOL ClientPointers;
};

// TRUE (1) when the report was written.
BOOL MiniDumpWriteDump(HANDLE process, DWORD process_id, HANDLE file, MINIDUMP_TYPE type,
                       MINIDUMP_EXCEPTION_INFORMATION* exception, void* user_streams,
                       void* callback);

namespace qvo::win32 {

// Loads what the stack walk needs, outside any signal handler.
void prepare_crash_report();

}  // namespace qvo::win32
