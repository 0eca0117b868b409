// The message sink of controller management. Every message begins with the
// card's name ("%s: ") and carries a class: 0 information, 1 and 2 notices
// and warnings, 3 error. Messages go to the kernel's debugger output, which
// the driver host writes to its log and tests read from the capture.
//
// Thread safety: may be called from any thread.
#pragma once

#include <cstdarg>

namespace qvo::driver {

inline constexpr int ctrl_info = 0;
inline constexpr int ctrl_error = 3;

void ctrl_print(int message_class, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Sleeps (or, on a driven clock, advances it) for `us` microseconds. The
// short stalls of the bus steps and the millisecond waits both come here.
void ctrl_delay_us(unsigned long us);

}  // namespace qvo::driver
