#include "lib/qvo_mgmt_server/common/periodic_task.h"

#include <exception>

#include "lib/qvo_mgmt_server/common/msrv_log.h"

namespace qvo {

periodic_task::periodic_task(boost::asio::io_context& io, int interval_ms)
    : io_(&io), timer_(std::make_unique<basic_repeating_timer>(io)), interval_ms_(interval_ms) {}

periodic_task::periodic_task() = default;

periodic_task::~periodic_task() {
    stop();
}

void periodic_task::init() {
    if (!io_) return;
    timer_.reset();  // stops the old one
    timer_ = std::make_unique<basic_repeating_timer>(*io_);
    timer_->start(std::chrono::milliseconds(interval_ms_),
                  [this](const boost::system::error_code& ec) { on_timer(ec); });
}

void periodic_task::set_interval(int interval_ms, bool rearm_now) {
    if (rearm_now) {
        if (timer_) timer_->rearm(std::chrono::milliseconds(interval_ms));
        return;
    }
    interval_ms_ = interval_ms;
    if (timer_) timer_->set_period(std::chrono::milliseconds(interval_ms));
}

void periodic_task::stop() {
    if (timer_) timer_->stop();
}

void periodic_task::on_timer(const boost::system::error_code& ec) {
    if (ec) return;
    try {
        timeout();
    } catch (const std::exception& e) {
        // Tell it, but keep the task scheduled: one bad run must not end it.
        report_error(get_logger(), std::string("periodic task failed: ") + e.what());
    } catch (...) {
        report_error(get_logger(), "periodic task failed with an unknown exception");
    }
}

}  // namespace qvo
