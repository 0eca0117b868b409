// Statistics of erase counts: total, minimum, maximum, mean, the population
// standard deviation and a histogram by count. A count of all ones in 32
// bits marks a block whose count the card does not know: it takes no part.
#pragma once

#include <cstdint>
#include <map>

namespace qvo::erase_count {

inline constexpr std::uint64_t unknown_count = 0xFFFFFFFFu;

class erase_stats {
public:
    void add(std::uint64_t count);
    std::uint32_t blocks() const { return blocks_; }
    std::uint64_t total() const { return total_; }
    std::uint64_t min() const { return blocks_ ? min_ : 0; }
    std::uint64_t max() const { return max_; }
    double mean() const;
    // Never negative: rounding of the two sums cannot make it the root of
    // a negative number.
    double standard_deviation() const;
    // Blocks by erase count, only counts that occur.
    const std::map<std::uint64_t, std::uint32_t>& histogram() const { return histogram_; }

private:
    std::uint32_t blocks_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t squares_ = 0;
    std::uint64_t min_ = UINT64_MAX;
    std::uint64_t max_ = 0;
    std::map<std::uint64_t, std::uint32_t> histogram_;
};

}  // namespace qvo::erase_count
