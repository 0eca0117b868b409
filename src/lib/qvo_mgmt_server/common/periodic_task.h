// Base of every periodic service of the server: a repeating timer on an
// I/O service calls timeout() each time the interval has run out. The first
// timeout() comes one interval after init(). set_interval(x, false) changes
// the period from the next re-arm on; set_interval(x, true) makes the next
// run come x ms from now and then keeps the period. A timeout() that throws
// a standard exception is logged on the task's logger and the task goes on.
//
// Thread safety: init(), stop() and set_interval() may be called from any
// thread; stop() waits for a timeout() running on another thread. Subclasses
// must call stop() in their destructor before their own members go.
#pragma once

#include <log4cxx/logger.h>
#include <boost/asio/io_context.hpp>

#include <memory>

#include "lib/qvo_mgmt_server/common/repeating_timer.h"

namespace qvo {

class periodic_task {
public:
    periodic_task(boost::asio::io_context& io, int interval_ms);
    // No I/O service yet: the subclass sets one (set_io_context) and the
    // interval before it calls init().
    periodic_task();
    virtual ~periodic_task();
    periodic_task(const periodic_task&) = delete;
    periodic_task& operator=(const periodic_task&) = delete;

    virtual void init();
    void set_interval(int interval_ms, bool rearm_now);
    void stop();
    int interval() const { return interval_ms_; }

protected:
    virtual void timeout() = 0;
    virtual log4cxx::LoggerPtr get_logger() = 0;
    void set_io_context(boost::asio::io_context& io) { io_ = &io; }

private:
    void on_timer(const boost::system::error_code& ec);

    boost::asio::io_context* io_ = nullptr;
    std::unique_ptr<basic_repeating_timer> timer_;
    int interval_ms_ = -1;
};

}  // namespace qvo
