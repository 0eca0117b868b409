// A deadline timer that re-arms itself after every expiry. The next expiry
// is measured from the end of the handler's run: a slow handler delays the
// next one; runs of one timer never overlap and missed periods are not made
// up. A handler that throws a standard exception is caught (and told to
// the optional error hook), and the timer goes on.
//
// Stopping takes the internal lock that a running handler holds, so stop()
// from another thread returns only after that run ended, and no run follows;
// from inside the handler it passes (both locks are recursive). A wait that
// completes after stop() finds the handler gone and neither calls nor re-arms.
//
// Lock order: the outer lock, then the internal timer's lock.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace qvo {

class basic_repeating_timer {
public:
    using handler = std::function<void(const boost::system::error_code&)>;

    explicit basic_repeating_timer(boost::asio::io_context& io);
    ~basic_repeating_timer();
    basic_repeating_timer(const basic_repeating_timer&) = delete;
    basic_repeating_timer& operator=(const basic_repeating_timer&) = delete;

    // Starts anew: the first expiry comes one period from now.
    void start(std::chrono::microseconds period, handler h);
    void stop();
    // The period used from the next re-arm on; the pending wait keeps its expiry.
    void set_period(std::chrono::microseconds period);
    // Expires `delay` from now (cancelling the pending wait), then keeps its period.
    void rearm(std::chrono::microseconds delay);

private:
    class internal_timer;

    boost::asio::io_context& io_;
    std::recursive_mutex lock_;
    std::shared_ptr<internal_timer> timer_;
    std::shared_ptr<handler> handler_;
};

}  // namespace qvo
