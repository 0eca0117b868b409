#include "driver/ctrl/ctrl_print.h"

#include <cstdio>
#include <string>

#include "platform/kernel/clock.h"
#include "platform/kernel/event_trace.h"

namespace qvo::driver {

void ctrl_print(int message_class, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    // Class 3 is an error, 2 a warning; 0 and 1 are information.
    std::uint8_t level = message_class >= 3 ? 2 : message_class == 2 ? 3 : 4;
    qvo::kernel::debugger_print(level, text);
}

void ctrl_delay_us(unsigned long us) { qvo::kernel::clock_delay_us(us); }

}  // namespace qvo::driver
