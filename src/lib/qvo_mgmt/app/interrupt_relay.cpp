#include "lib/qvo_mgmt/app/interrupt_relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qvo {

namespace {

// One relay at a time owns SIGINT; the signal handler sees only this.
std::atomic<int> relay_write_end{-1};

void forward_interrupt(int signal) {
    const int saved = errno;
    const int fd = relay_write_end.load();
    const unsigned char number = static_cast<unsigned char>(signal);
    if (fd >= 0) [[maybe_unused]]
        auto n = ::write(fd, &number, 1);
    errno = saved;
}

}  // namespace

interrupt_relay::interrupt_relay(void (*handler)(int)) : handler_(handler) {
    if (!handler_ || ::pipe2(pipe_, O_CLOEXEC) != 0) {
        handler_ = nullptr;
        return;
    }
    relay_write_end = pipe_[1];
    thread_ = std::thread([this] {
        unsigned char number = 0;
        while (::read(pipe_[0], &number, 1) == 1 && number != 0) handler_(number);
    });
    struct sigaction action {};
    action.sa_handler = forward_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previous_);
}

interrupt_relay::~interrupt_relay() {
    if (!handler_) return;
    ::sigaction(SIGINT, &previous_, nullptr);
    relay_write_end = -1;
    const unsigned char done = 0;
    [[maybe_unused]] auto n = ::write(pipe_[1], &done, 1);
    thread_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

}  // namespace qvo
