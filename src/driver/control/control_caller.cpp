#include "driver/control/control_caller.h"

#include <cstdio>

namespace qvo::driver {

namespace {

thread_local int caller = 0;

}  // namespace

bool peer_is_administrator(int pid) {
    if (pid <= 0) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    char line[256];
    bool root = false;
    while (std::fgets(line, sizeof line, f)) {
        unsigned real = 1, effective = 1;
        if (std::sscanf(line, "Uid: %u %u", &real, &effective) == 2) {
            root = effective == 0;
            break;
        }
    }
    std::fclose(f);
    return root;
}

void control_caller_set(int pid) {
    caller = pid;
}

bool control_caller_is_administrator() {
    return peer_is_administrator(caller);
}

}  // namespace qvo::driver
