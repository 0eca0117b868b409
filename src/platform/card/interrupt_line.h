// The card's interrupt thread: vectors raised by the card model are handed
// to the connected sink on a thread of their own, never on the thread that
// touched a register, the way a device's messages reach the host apart from
// the access that caused them. A vector raised again before its delivery is
// delivered once.
//
// Thread safety: raise may be called from any thread, also under the card's
// own lock (it only queues). connect and disconnect are serialised by the
// caller. After disconnect returns the sink is never called again.
// REQUIRES: disconnect is not called from inside the sink.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/kernel/sim_pci.h"

namespace qvo::card {

class interrupt_line {
public:
    interrupt_line() = default;
    interrupt_line(const interrupt_line&) = delete;
    interrupt_line& operator=(const interrupt_line&) = delete;
    ~interrupt_line() { disconnect(); }

    void connect(qvo::kernel::sim_interrupt_sink sink);
    void disconnect();
    // Queues `vector` (below 32) for delivery; dropped while disconnected.
    void raise(unsigned vector);
    // Vectors delivered since construction.
    std::uint64_t delivered() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    qvo::kernel::sim_interrupt_sink sink_;
    std::uint32_t pending_ = 0;
    bool stopping_ = false;
    std::uint64_t delivered_ = 0;
    std::thread thread_;
};

}  // namespace qvo::card
