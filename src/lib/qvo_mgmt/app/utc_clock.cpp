#include "lib/qvo_mgmt/app/utc_clock.h"

#include <ctime>
#include <stdexcept>

namespace qvo {

namespace {
std::function<std::int64_t()>& test_clock() {
    static std::function<std::int64_t()> clock;
    return clock;
}
}  // namespace

std::int64_t now_utc_seconds() {
    if (auto& clock = test_clock()) return clock();
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (now == static_cast<std::time_t>(-1) || !gmtime_r(&now, &utc))
        throw std::runtime_error("could not convert calendar time to UTC time");
    return static_cast<std::int64_t>(timegm(&utc));
}

void set_utc_clock_for_test(std::function<std::int64_t()> clock) {
    test_clock() = std::move(clock);
}

}  // namespace qvo
