#include "lib/qvo_mgmt/app/service_frame.h"

#include "lib/qvo_mgmt/mobj/app_exit_hold.h"

namespace qvo {

event_loop_thread::~event_loop_thread() {
    if (thread_) {
        thread_->interrupt();
        thread_->join();
    }
}

bool event_loop_thread::start(std::function<void()> body) {
    if (thread_) return false;
    thread_ = std::make_unique<boost::thread>([body = std::move(body)] {
        try {
            body();
        } catch (const boost::thread_interrupted&) {
            // the loop was asked to end
        }
    });
    return true;
}

void event_loop_thread::interrupt() {
    if (thread_) thread_->interrupt();
}

void event_loop_thread::join() {
    if (!thread_) return;
    thread_->join();
    thread_.reset();
}

stop_gate::stop_gate(std::function<void()> stop_now)
    : stop_now_(std::move(stop_now)), logger_(log4cxx::Logger::getLogger("service")) {}

stop_gate::~stop_gate() {
    hold_connection_.disconnect();
    holders_connection_.disconnect();
}

void stop_gate::connect() {
    hold_connection_ = connect_app_exit_hold_changed([this](bool hold) { prevent_app_exit(hold); });
    holders_connection_ = connect_app_exit_holders_changed([] {});
    std::lock_guard<std::mutex> lock(lock_);
    held_ = app_exit_held();
}

void stop_gate::prevent_app_exit(bool hold) {
    LOG4CXX_TRACE(logger_, "prevent_app_exit " << hold);
    bool stop_now = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        held_ = hold;
        if (!hold && pending_) {
            pending_ = false;
            stop_now = true;
        }
    }
    if (stop_now) stop_now_();
}

void stop_gate::stop() {
    LOG4CXX_DEBUG(logger_, "Attempting to stop agent service");
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (held_) {
            LOG4CXX_INFO(logger_,
                         "Cannot exit at this time.  Operation in progress.  Future commands have "
                         "been disabled, and application will exit when operations complete.");
            block_new_operations();
            pending_ = true;
            return;
        }
    }
    stop_now_();
}

bool stop_gate::stop_pending() const {
    std::lock_guard<std::mutex> lock(lock_);
    return pending_;
}

}  // namespace qvo
