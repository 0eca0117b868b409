// Kernel timers on the kernel clock (clock.h): a timer set to a relative due
// time (and an optional period) queues its DPC on a virtual CPU when the
// clock reaches it. With a driven clock, timers fire only as a test advances
// the clock (clock_advance_for_test, or a delay), each due firing in order
// before the advance returns; with the real clock a timer thread fires them.
//
// Thread safety: every member may be called from any thread; cancel may be
// called from the timer's own DPC.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace qvo::kernel {

class ktimer {
public:
    // `dpc` runs at dispatch level on `processor` (modulo the CPU count).
    ktimer(std::function<void()> dpc, unsigned processor = 0);
    ~ktimer();  // cancels; waits for a DPC of this timer that is running
    ktimer(const ktimer&) = delete;
    ktimer& operator=(const ktimer&) = delete;

    // (Re)arms the timer: first firing `due_us` from now, then every
    // `period_us` (0: once). Returns whether it was armed before.
    bool set(std::uint64_t due_us, std::uint64_t period_us = 0);
    // Disarms; returns whether it was armed. A DPC already queued still runs.
    bool cancel();
    bool armed() const;

    struct state;

private:
    std::shared_ptr<state> state_;
};

// Fires every timer whose due time has come on the kernel clock; called by
// the clock when a test moves it, and by the timer thread.
void timers_run_due();

}  // namespace qvo::kernel
