#include "platform/http/scheduler.h"

#include <exception>

namespace qvo::http {

scheduler::scheduler() = default;

scheduler::~scheduler() {
    shutdown();
}

void scheduler::set_num_threads(unsigned n) {
    std::lock_guard<std::mutex> guard(lock_);
    if (contexts_.empty() && n > 0) count_ = n;
}

void scheduler::make_contexts() {
    if (!contexts_.empty()) return;
    for (unsigned i = 0; i < count_; ++i)
        contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
}

boost::asio::io_context& scheduler::get_io_context() {
    std::lock_guard<std::mutex> guard(lock_);
    make_contexts();
    return *contexts_[next_++ % contexts_.size()];
}

void scheduler::startup() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!threads_.empty()) return;
    make_contexts();
    for (auto& io : contexts_) {
        io->restart();
        guards_.emplace_back(io->get_executor());
        threads_.emplace_back([ctx = io.get()] {
            for (;;) {
                try {
                    ctx->run();
                    return;
                } catch (const std::exception&) {
                    // A handler that throws must not end the thread; the
                    // component that posted it reports its own failures.
                }
            }
        });
    }
}

void scheduler::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(lock_);
        guards_.clear();
        for (auto& io : contexts_) io->stop();
        threads.swap(threads_);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

bool scheduler::is_running() {
    std::lock_guard<std::mutex> guard(lock_);
    return !threads_.empty();
}

}  // namespace qvo::http
