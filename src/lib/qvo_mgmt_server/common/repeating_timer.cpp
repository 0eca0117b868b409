#include "lib/qvo_mgmt_server/common/repeating_timer.h"

#include <exception>

namespace qvo {

class basic_repeating_timer::internal_timer
    : public std::enable_shared_from_this<basic_repeating_timer::internal_timer> {
public:
    internal_timer(boost::asio::io_context& io, std::chrono::microseconds period,
                   std::weak_ptr<handler> h)
        : timer_(io), period_(period), handler_(std::move(h)) {}

    void arm(std::chrono::microseconds delay) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        timer_.expires_after(delay);
        auto self = shared_from_this();
        timer_.async_wait(
            [self](const boost::system::error_code& ec) { self->handle_timeout(ec); });
    }
    void cancel() {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        timer_.cancel();
    }
    void set_period(std::chrono::microseconds period) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        period_ = period;
    }

private:
    void handle_timeout(const boost::system::error_code& ec) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (auto h = handler_.lock()) {
            try {
                (*h)(ec);
            } catch (const std::exception&) {
                // A failing run must not end the timer; the task reports its own errors.
            }
        }
        if (!ec && handler_.lock()) arm(period_);
    }

    boost::asio::steady_timer timer_;
    std::chrono::microseconds period_;
    std::weak_ptr<handler> handler_;
    std::recursive_mutex lock_;
};

basic_repeating_timer::basic_repeating_timer(boost::asio::io_context& io) : io_(io) {}

basic_repeating_timer::~basic_repeating_timer() {
    stop();
}

void basic_repeating_timer::start(std::chrono::microseconds period, handler h) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    handler_.reset();
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    handler_ = std::make_shared<handler>(std::move(h));
    timer_ = std::make_shared<internal_timer>(io_, period, handler_);
    timer_->arm(period);
}

void basic_repeating_timer::stop() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    handler_.reset();
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
}

void basic_repeating_timer::set_period(std::chrono::microseconds period) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (timer_) timer_->set_period(period);
}

void basic_repeating_timer::rearm(std::chrono::microseconds delay) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (timer_) timer_->arm(delay);
}

}  // namespace qvo
