// One-to-one scheduler: a fixed number of threads, each running an I/O
// context of its own; get_io_context() hands the contexts out in turn, so
// connections and periodic work spread over the threads. The threads start
// with the first startup() and run until shutdown() or destruction.
//
// Thread safety: all operations may be called from any thread.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qvo::http {

class scheduler {
public:
    scheduler();
    ~scheduler();
    scheduler(const scheduler&) = delete;
    scheduler& operator=(const scheduler&) = delete;

    // Before the first startup(); later calls change nothing.
    void set_num_threads(unsigned n);
    unsigned num_threads() const { return count_; }
    // The next context in turn; contexts exist from the first call on.
    boost::asio::io_context& get_io_context();
    void startup();
    void shutdown();
    bool is_running();

private:
    void make_contexts();  // REQUIRES: lock held

    std::mutex lock_;
    unsigned count_ = 8;
    std::atomic<unsigned> next_{0};
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards_;
    std::vector<std::thread> threads_;
};

}  // namespace qvo::http
