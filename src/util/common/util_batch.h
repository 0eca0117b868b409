// The device batch run shared by the programs that run one long operation
// on several cards at once (attach, detach, format): one entry per named
// device with its handles, error record and progress; all operations run
// together, progress is polled every 200 ms, and each device's result is
// collected in command-line order.
#pragma once

#include <cstdint>
#include <vector>

#include "kbl/kbl.h"

namespace qvo::util {

// At most this many devices take part in one run.
inline constexpr std::size_t batch_max_devices = 256;

struct batch_device {
    const char* name = nullptr;
    kbl_handle* device = nullptr;
    kbl_handle* operation = nullptr;
    qvo_error error{};
    bool done = false;  // failed before its run, or its result collected
    std::uint16_t progress = 0;
};

// One entry per operand from argv[first] on; false (and a message on
// standard error) when there are more than batch_max_devices.
bool batch_from_operands(int argc, char** argv, int first, std::vector<batch_device>* devices);

// Starts the operation of every device not done; a failure marks it done.
void batch_start(std::vector<batch_device>& devices);

// Draws progress under `label` until no operation runs: a running device
// shows its operation's percent, every other 100. `each_pass` (may be null)
// runs at the start of every pass. Ends with a newline.
void batch_show_progress(std::vector<batch_device>& devices, const char* label,
                         void (*each_pass)());

// Collects the result of every device not done into its record.
void batch_wait(std::vector<batch_device>& devices);

}  // namespace qvo::util
