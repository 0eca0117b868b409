#include "platform/kernel/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel/timer.h"

namespace qvo::kernel {
namespace {

const auto clock_origin = std::chrono::steady_clock::now();
std::atomic<bool> driven{false};
std::atomic<std::uint64_t> driven_us{0};

std::uint64_t real_us() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - clock_origin)
                                          .count());
}

}  // namespace

std::uint64_t clock_us() { return driven.load() ? driven_us.load() : real_us(); }

std::uint64_t clock_ticks() { return clock_us() * 10 / clock_increment_100ns; }

void clock_delay_us(std::uint64_t us) {
    if (driven.load()) {
        clock_advance_for_test(us);
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void clock_drive_for_test(bool on) {
    if (on && !driven.load()) driven_us.store(real_us());
    driven.store(on);
}

bool clock_driven_for_test() { return driven.load(); }

void clock_advance_for_test(std::uint64_t us) {
    driven_us.fetch_add(us);
    timers_run_due();
}

}  // namespace qvo::kernel
