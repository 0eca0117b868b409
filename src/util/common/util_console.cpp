#include "util/common/util_console.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "kbl/control_device.h"

namespace qvo::util {
namespace {

constexpr char spinner[] = {'|', '/', '-', '\\'};
int single_spinner = 0;
int multi_spinner = 0;
// Characters of each display's previous frame.
std::size_t single_drawn = 0;
std::size_t multi_drawn = 0;

// Steps back over the previous frame, draws this one and remembers its size.
void redraw(const std::string& frame, std::size_t& drawn) {
    std::string out(drawn, '\b');
    out += frame;
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    drawn = frame.size();
}

}  // namespace

volatile std::uint8_t util_interrupted = 0;

void util_show_progress(const char* label, int percent) {
    char tail[32];
    const int bars = percent / 5;
    std::string frame =
        std::string(label) + ": [" + std::string(bars, '=') + std::string(20 - bars, ' ');
    std::snprintf(tail, sizeof tail, "] (%3d%%)", percent);
    frame += tail;
    if (percent < 100) {
        frame += ' ';
        frame += spinner[single_spinner];
        single_spinner = (single_spinner + 1) % 4;
    }
    redraw(frame, single_drawn);
}

void util_show_progress_multi(const char* label, const char* const* names,
                              const std::uint16_t* percents) {
    std::string frame = " ";
    frame += spinner[multi_spinner];
    multi_spinner = (multi_spinner + 1) % 4;
    frame += " ";
    frame += label;
    frame += " - ";
    char entry[300];
    for (int i = 0; names[i]; ++i) {
        std::snprintf(entry, sizeof entry, "%s%s: %3d%%", i ? " | " : "", names[i], percents[i]);
        frame += entry;
    }
    redraw(frame, multi_drawn);
}

void util_usleep(std::int32_t microseconds) {
    if (microseconds > 1000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(microseconds / 1000));
    } else if (microseconds > 0) {
        const std::int64_t start = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
        kbl::busy_wait_us(microseconds, 1'000'000'000, start);
    }
}

int util_exit_status(std::uint64_t code) {
    switch (code) {
        case 0: return 0;
        case 2: return 3;
        case 3: return 4;
        case 24:
        case 32: return 7;
        case 29: return 10;
        case 31: return 6;
        case 39:
        case 40:
        case 43:
        case 44:
        case 45: return 2;
        case 47: return 5;
        default: return 1;
    }
}

BOOL util_console_ctrl_handler(DWORD control_type) {
    if (control_type != CTRL_C_EVENT && control_type != CTRL_BREAK_EVENT) return FALSE;
    util_interrupted = 1;
    return TRUE;
}

void reset_progress_for_test() {
    single_spinner = multi_spinner = 0;
    single_drawn = multi_drawn = 0;
}

}  // namespace qvo::util
