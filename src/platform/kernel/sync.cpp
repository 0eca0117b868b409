#include "platform/kernel/sync.h"

#include <chrono>

#include "platform/kernel/cpu.h"

namespace qvo::kernel {

void spin_lock::acquire() {
    const int old = raise_irql(DISPATCH_LEVEL);
    mutex_.lock();
    saved_irql_ = old;
}

void spin_lock::release() {
    const int old = saved_irql_;
    mutex_.unlock();
    lower_irql(old);
}

void spin_lock::acquire_at_dpc_level() { mutex_.lock(); }
void spin_lock::release_from_dpc_level() { mutex_.unlock(); }

void fast_mutex::acquire() {
    mutex_.lock();
    saved_irql_ = raise_irql(APC_LEVEL);
}

bool fast_mutex::try_acquire() {
    if (!mutex_.try_lock()) return false;
    saved_irql_ = raise_irql(APC_LEVEL);
    return true;
}

void fast_mutex::release() {
    lower_irql(saved_irql_);
    mutex_.unlock();
}

void kevent::set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    if (manual_reset_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void kevent::clear() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool kevent::is_set() {
    std::lock_guard lock(mutex_);
    return signalled_;
}

wait_result kevent::wait(std::uint64_t timeout_us) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return signalled_; };
    if (timeout_us == wait_forever) {
        cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::microseconds(timeout_us), ready)) {
        return wait_result::timed_out;
    }
    if (!manual_reset_) signalled_ = false;
    return wait_result::signalled;
}

}  // namespace qvo::kernel
