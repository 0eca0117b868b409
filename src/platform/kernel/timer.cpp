// Timers: a set of armed timers keyed by due time; a thread (real clock) or
// the clock's advance hook (driven clock) fires them.
#include "platform/kernel/timer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/cpu.h"

namespace qvo::kernel {

struct ktimer::state {
    std::function<void()> dpc;
    unsigned processor = 0;
    bool armed = false;          // protected by timer_table::mutex
    std::uint64_t due = 0;       // protected by timer_table::mutex
    std::uint64_t period = 0;    // protected by timer_table::mutex
    std::uint64_t sequence = 0;  // protected by timer_table::mutex
    std::mutex running;          // held while this timer's DPC runs
};

namespace {

struct timer_table {
    std::mutex mutex;
    std::condition_variable cv;
    std::multimap<std::uint64_t, std::weak_ptr<ktimer::state>> due;  // protected by mutex
    bool thread_started = false;                                    // protected by mutex
};

timer_table& table() {
    static timer_table* t = new timer_table;  // never destroyed: the thread outlives main
    return *t;
}

void fire(const std::shared_ptr<ktimer::state>& s) {
    queue_dpc(s->processor, [s] {
        std::lock_guard running(s->running);
        s->dpc();
    });
}

void timer_thread() {
    auto& t = table();
    std::unique_lock lock(t.mutex);
    for (;;) {
        // With a driven clock the test's advance fires the due timers itself,
        // before it returns; firing here too would race with its DPC flush.
        if (t.due.empty()) {
            t.cv.wait(lock);
            continue;
        }
        if (clock_driven_for_test()) {
            t.cv.wait_for(lock, std::chrono::milliseconds(10));
            continue;
        }
        const std::uint64_t now = clock_us();
        const std::uint64_t next = t.due.begin()->first;
        if (next > now) {
            t.cv.wait_for(lock, std::chrono::microseconds(next - now));
            continue;
        }
        lock.unlock();
        timers_run_due();
        lock.lock();
    }
}

// REQUIRES: table().mutex held.
void schedule(timer_table& t, const std::shared_ptr<ktimer::state>& s) {
    t.due.emplace(s->due, s);
    if (!t.thread_started) {
        t.thread_started = true;
        std::thread(timer_thread).detach();
    }
    t.cv.notify_all();
}

}  // namespace

ktimer::ktimer(std::function<void()> dpc, unsigned processor) : state_(std::make_shared<state>()) {
    state_->dpc = std::move(dpc);
    state_->processor = processor;
}

ktimer::~ktimer() {
    cancel();
    std::lock_guard running(state_->running);
}

bool ktimer::set(std::uint64_t due_us, std::uint64_t period_us) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const bool was = state_->armed;
    state_->armed = true;
    state_->due = clock_us() + due_us;
    state_->period = period_us;
    ++state_->sequence;
    schedule(t, state_);
    return was;
}

bool ktimer::cancel() {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const bool was = state_->armed;
    state_->armed = false;
    ++state_->sequence;
    return was;
}

bool ktimer::armed() const {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    return state_->armed;
}

void timers_run_due() {
    auto& t = table();
    for (;;) {
        std::shared_ptr<ktimer::state> s;
        {
            std::lock_guard lock(t.mutex);
            const std::uint64_t now = clock_us();
            while (!t.due.empty() && t.due.begin()->first <= now) {
                const std::uint64_t when = t.due.begin()->first;
                s = t.due.begin()->second.lock();
                t.due.erase(t.due.begin());
                // Entries left by a re-arm or a cancel no longer match.
                if (s && s->armed && s->due == when) break;
                s.reset();
            }
            if (!s) return;
            if (s->period) {
                s->due += s->period;
                schedule(t, s);
            } else {
                s->armed = false;
            }
        }
        fire(s);
    }
}

}  // namespace qvo::kernel
