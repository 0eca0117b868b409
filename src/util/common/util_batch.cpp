// The device batch run's steps.
#include "util/common/util_batch.h"

#include <cstdio>

#include "util/common/util_console.h"

namespace qvo::util {

bool batch_from_operands(int argc, char** argv, int first, std::vector<batch_device>* devices) {
    if (argc - first > static_cast<int>(batch_max_devices)) {
        std::fprintf(stderr, "Error: at most %zu devices can be named at once.\n",
                     batch_max_devices);
        return false;
    }
    devices->clear();
    for (int i = first; i < argc; ++i) devices->push_back(batch_device{argv[i]});
    return true;
}

void batch_start(std::vector<batch_device>& devices) {
    for (batch_device& d : devices)
        if (!d.done && kbl_op_start(d.operation, &d.error) != 0) d.done = true;
}

void batch_show_progress(std::vector<batch_device>& devices, const char* label,
                         void (*each_pass)()) {
    std::vector<const char*> names;
    for (const batch_device& d : devices) names.push_back(d.name);
    names.push_back(nullptr);
    std::vector<std::uint16_t> percents(devices.size());
    for (;;) {
        if (each_pass) each_pass();
        bool running = false;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            batch_device& d = devices[i];
            if (!d.done && kbl_op_is_running(d.operation)) {
                d.progress =
                    static_cast<std::uint16_t>(kbl_op_get_progress_percent(d.operation) & 0xFF);
                running = true;
            } else {
                d.progress = 100;
            }
            percents[i] = d.progress;
        }
        if (devices.size() == 1)
            util_show_progress(label, devices[0].progress);
        else
            util_show_progress_multi(label, names.data(), percents.data());
        if (!running) break;
        util_usleep(200000);
    }
    std::fputs("\n", stdout);
}

void batch_wait(std::vector<batch_device>& devices) {
    for (batch_device& d : devices) {
        if (d.done) continue;
        kbl_op_wait_for_result(d.operation, &d.error);
        d.done = true;
    }
}

}  // namespace qvo::util
