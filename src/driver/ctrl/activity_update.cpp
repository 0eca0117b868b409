#include "driver/ctrl/activity_update.h"

#include <algorithm>

#include "driver/ctrl/indicators.h"
#include "driver/ctrl/pipeline_ops.h"

namespace qvo::driver {

std::uint8_t activity_level(std::uint32_t delta, std::uint32_t t1, std::uint32_t t2) {
    if (delta <= t1) return static_cast<std::uint8_t>(std::uint64_t{delta} * 235 / t1);
    if (delta <= t2)
        return static_cast<std::uint8_t>(235 + std::uint64_t{delta - t1} * 11 / (t2 - t1));
    return 246;
}

void activity_indicators_update(nand_dev* nd, activity_samples* last) {
    // 32-bit differences: the counters wrap and only the recent traffic counts.
    auto written = static_cast<std::uint32_t>(nd->physical_bytes_written.load());
    auto read = static_cast<std::uint32_t>(nd->physical_bytes_read.load());
    std::uint32_t erased = channel_work_current().erases_completed(nd);
    std::uint8_t a = std::max(activity_level(written - last->written, 300000000, 600000000),
                              activity_level(erased - last->erased, 300, 500));
    std::uint8_t level_b = activity_level(read - last->read, 300000000, 600000000);
    bool minimal = nd->pipeline && (nd->pipeline->minimal_mode_flags & 1);
    bool forced = nd->channel_state.load() == channel_state_failed || minimal;
    activity_indicators_set(nd, a, level_b, forced);
    *last = activity_samples{written, read, erased};
}

}  // namespace qvo::driver
