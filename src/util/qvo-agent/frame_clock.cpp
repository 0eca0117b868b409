#include "util/qvo-agent/frame_clock.h"

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/thread/thread.hpp>

namespace qvo {

boost::posix_time::ptime system_frame_clock::now() {
    return boost::posix_time::microsec_clock::universal_time();
}

void system_frame_clock::sleep(long long milliseconds) {
    boost::this_thread::sleep_for(boost::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds));
}

std::string time_text(const boost::posix_time::ptime& t) {
    if (t.is_special()) return boost::posix_time::to_simple_string(t);
    using adjustor = boost::date_time::c_local_adjustor<boost::posix_time::ptime>;
    return boost::posix_time::to_simple_string(adjustor::utc_to_local(t));
}

std::string duration_text(const boost::posix_time::time_duration& d) {
    return boost::posix_time::to_simple_string(d);
}

}  // namespace qvo
