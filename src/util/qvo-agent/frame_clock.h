// The clock of the agent's frame loop: UTC time with microseconds and the
// loop's sleep, which is an interruption point (a stop ends it at once). Tests
// drive the loop with a clock of their own.
#pragma once

#include <boost/date_time/posix_time/posix_time.hpp>

namespace qvo {

class frame_clock {
public:
    virtual ~frame_clock() = default;
    virtual boost::posix_time::ptime now() = 0;
    // Sleeps `milliseconds` (0 or more); throws boost::thread_interrupted
    // when the thread is interrupted.
    virtual void sleep(long long milliseconds) = 0;
};

class system_frame_clock : public frame_clock {
public:
    boost::posix_time::ptime now() override;
    void sleep(long long milliseconds) override;
};

// The text forms of the loop's messages: a time point in local time in the
// date-time library's default form, a duration as hours:minutes:seconds.
std::string time_text(const boost::posix_time::ptime& t);
std::string duration_text(const boost::posix_time::time_duration& d);

}  // namespace qvo
