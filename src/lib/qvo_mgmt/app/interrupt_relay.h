// Runs a console interrupt's handler on a thread of its own.
//
// A program's interrupt handler stops its service: it logs and takes the
// service's locks. Called from the signal handler itself it could interrupt
// the very thread that holds those locks and wait on it for ever. The relay's
// signal handler only writes the signal number to a pipe; its thread reads it
// and calls the program's handler as ordinary code.
#pragma once

#include <csignal>
#include <thread>

namespace qvo {

class interrupt_relay {
public:
    // Relays SIGINT to `handler` until destroyed; a null handler relays nothing.
    explicit interrupt_relay(void (*handler)(int));
    ~interrupt_relay();
    interrupt_relay(const interrupt_relay&) = delete;
    interrupt_relay& operator=(const interrupt_relay&) = delete;

private:
    void (*handler_)(int);
    struct sigaction previous_ {};
    int pipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace qvo
