// The crash dump filter. A program defines one static mini_dumper with its
// name; from then on a fault that nothing handles writes a crash report into
// a private folder (mode 0700, "crash-dumps" in the state folder) under a
// name no one can take over ("<program>-<pid>-<n>.dmp", created with O_EXCL
// and O_NOFOLLOW), logs at FATAL on "exception_handler" what happened (into
// the program's log file once set_log_file named it, else to standard
// error) and records it in the event journal as an error with event id
// 0xC0000001. The message reads "<exception name> (0x<code>) in <program>. "
// followed by where the report went, or why it could not be written.
//
// The filter runs in a signal handler: it does only async-signal-safe work
// (fixed buffers, open/write/close, no allocation, no logging library). All
// paths it needs are prepared at construction and by set_log_file.
#pragma once

#include <filesystem>

#include "platform/win32/exception_filter.h"

namespace qvo {

class mini_dumper {
public:
    explicit mini_dumper(const char* program_name);

    // 1 when the report was written, 0 otherwise (the default handling
    // follows).
    static LONG top_level_exception_filter(EXCEPTION_POINTERS* pointers);

    // The log file that receives the FATAL line.
    static void set_log_file(const std::filesystem::path& log_file);
    // The name of an exception code ("Unknown exception" for others).
    static const char* exception_name(DWORD code);
    // The folder the reports go to; empty when it could not be made.
    static std::filesystem::path dump_dir();
};

}  // namespace qvo
