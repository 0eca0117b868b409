// The driver host's log: every record of the kernel's debugger output and
// event tracing, one line each with a UTC time stamp, appended to a file
// (owner-only) and, in the foreground, written to stderr.
//
// Thread safety: the sink may be called from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace qvo::driver_host {

// Opens (creating 0600) the log file and installs the kernel's trace sink.
// False with `*error` set when the file cannot be opened.
bool host_log_open(const std::filesystem::path& file, bool to_stderr, std::string* error);
// Writes one line of the host's own (not the driver's).
void host_log_line(const std::string& text);
// Removes the sink and closes the file.
void host_log_close();

}  // namespace qvo::driver_host
