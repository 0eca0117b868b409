// Two pieces of the agent's service frame that every service object needs:
//
//  - event_loop_thread: the one thread a service runs of its own; stopping
//    interrupts it (boost::thread interruption), its sleeps being the
//    interruption points;
//  - stop_gate: a stop request while an operation holds the application exit
//    is deferred - new operations are blocked from then on - and carried out
//    when the last holder lets go.
//
// Thread safety: stop_gate's state is guarded by its own mutex; the stop
// action runs outside it.
#pragma once

#include <log4cxx/logger.h>
#include <boost/signals2/connection.hpp>
#include <boost/thread/thread.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace qvo {

class event_loop_thread {
public:
    ~event_loop_thread();
    // Starts `body` on the loop thread; false when one runs already.
    bool start(std::function<void()> body);
    void interrupt();
    void join();
    bool running() const { return thread_ != nullptr; }

private:
    std::unique_ptr<boost::thread> thread_;
};

class stop_gate {
public:
    // `stop_now` ends the program (the agent interrupts its loop thread).
    explicit stop_gate(std::function<void()> stop_now);
    ~stop_gate();
    stop_gate(const stop_gate&) = delete;
    stop_gate& operator=(const stop_gate&) = delete;

    // Subscribes to the application exit hold.
    void connect();
    // The hold-changed slot: a release while a stop is pending stops now.
    void prevent_app_exit(bool hold);
    // Stops now, or - while the exit is held - blocks new operations and
    // defers the stop until the hold ends.
    void stop();
    bool stop_pending() const;

private:
    std::function<void()> stop_now_;
    mutable std::mutex lock_;
    bool held_ = false;
    bool pending_ = false;
    boost::signals2::connection hold_connection_;
    boost::signals2::connection holders_connection_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo
