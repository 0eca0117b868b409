// Erase-count statistics.
#include "util/qvo-get-erase-count/erase_count_stats.h"

#include <cmath>

namespace qvo::erase_count {

void erase_stats::add(std::uint64_t count) {
    if (count == unknown_count) return;
    ++blocks_;
    total_ += count;
    squares_ += count * count;
    if (count < min_) min_ = count;
    if (count > max_) max_ = count;
    ++histogram_[count];
}

double erase_stats::mean() const {
    return blocks_ ? static_cast<double>(total_) / blocks_ : 0.0;
}

double erase_stats::standard_deviation() const {
    if (!blocks_) return 0.0;
    const double m = mean();
    const double variance = static_cast<double>(squares_) / blocks_ - m * m;
    return variance > 0 ? std::sqrt(variance) : 0.0;
}

}  // namespace qvo::erase_count
