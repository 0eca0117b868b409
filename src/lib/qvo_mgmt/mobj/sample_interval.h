// The times of a handler's two latest samples, for rates computed from them:
// a rate is computed only when the samples lie more than 400 ms apart.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace qvo {

struct sample_interval {
    boost::posix_time::ptime current{boost::posix_time::not_a_date_time};
    boost::posix_time::ptime previous{boost::posix_time::not_a_date_time};

    // Moves current into previous and takes the present UTC time.
    void take_sample() {
        previous = current;
        current = boost::posix_time::microsec_clock::universal_time();
    }
    // Both times are real and more than 400 whole milliseconds apart.
    bool long_enough() const {
        if (current.is_special() || previous.is_special()) return false;
        return (current - previous).total_microseconds() / 1000 > 400;
    }
};

}  // namespace qvo
