// Console pieces of the maintenance programs: the progress displays (redrawn
// in place with backspaces), the pause between polls, the Ctrl+C flag and the
// map from library error codes to exit statuses.
#pragma once

#include <cstdint>

#include "platform/win32/console_control.h"

namespace qvo::util {

// "label: [====      ] ( 40%) |": p/5 "=" of 20, a spinner while below 100.
void util_show_progress(const char* label, int percent);
// " | label - name: 40% | name: 100%": one entry per device.
void util_show_progress_multi(const char* label, const char* const* names,
                              const std::uint16_t* percents);
// Above 1000 us sleeps, 1 to 1000 spins, otherwise nothing.
void util_usleep(std::int32_t microseconds);
// The process exit status for a library error code.
int util_exit_status(std::uint64_t code);

// Set by util_console_ctrl_handler on Ctrl+C or Ctrl+Break; the main thread
// reads and clears it.
extern volatile std::uint8_t util_interrupted;
BOOL util_console_ctrl_handler(DWORD control_type);

// Test hook: forgets what the progress displays drew last.
void reset_progress_for_test();

}  // namespace qvo::util
