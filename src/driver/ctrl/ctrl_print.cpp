#include "driver/ctrl/ctrl_print.h"

#include <cstdio>
#include <string>

#include "platform/kernel/clock.h"
#include "driver/port/kqvo_print.h"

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
    // The driver's log sink: the debugger output and, for classes 1 to 3,
    // the driver's events.
    kqvo_print("%s", message_class, text);
}

void ctrl_delay_us(unsigned long us) { qvo::kernel::clock_delay_us(us); }

}  // namespace qvo::driver
