#include "platform/card/interrupt_line.h"

#include <bit>

namespace qvo::card {

void interrupt_line::connect(qvo::kernel::sim_interrupt_sink sink)
{
    disconnect();
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
    stopping_ = false;
    pending_ = 0;
    thread_ = std::thread([this] { run(); });
}

void interrupt_line::disconnect()
{
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            return;
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard lock(mutex_);
    sink_ = nullptr;
    pending_ = 0;
}

void interrupt_line::raise(unsigned vector)
{
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable() || stopping_ || vector >= 32)
            return;
        pending_ |= 1u << vector;
    }
    wake_.notify_all();
}

std::uint64_t interrupt_line::delivered() const
{
    std::lock_guard lock(mutex_);
    return delivered_;
}

void interrupt_line::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pending_ != 0; });
        if (stopping_)
            return;
        unsigned vector = static_cast<unsigned>(std::countr_zero(pending_));
        pending_ &= ~(1u << vector);
        auto sink = sink_;
        lock.unlock();
        if (sink)
            sink(vector);
        lock.lock();
        ++delivered_;
    }
}

}  // namespace qvo::card
