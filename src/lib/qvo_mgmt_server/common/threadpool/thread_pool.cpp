#include "lib/qvo_mgmt_server/common/threadpool/thread_pool.h"

#include <ctime>
#include <exception>

#include "lib/qvo_mgmt_server/common/msrv_log.h"

namespace qvo {

namespace {
std::int64_t now_seconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}
constexpr int join_attempts = 5;
constexpr int join_wait_ms = 500;
}  // namespace

class thread_pool_impl::entry : public thread_pool::monitor {
public:
    entry(std::shared_ptr<work> item, std::int64_t start, log4cxx::LoggerPtr logger)
        : work_(std::move(item)), start_(start), logger_(std::move(logger)) {}

    int state() override {
        boost::mutex::scoped_lock guard(lock_);
        return state_;
    }
    bool cancel(bool interrupt) override {
        boost::mutex::scoped_lock guard(lock_);
        if (state_ == 0) {
            state_ = 2;
            finished_.notify_all();  // a waiter must not sleep on work that never runs
        } else if (state_ == 1 && interrupt && thread_) {
            thread_->interrupt();
        }
        return state_ == 2;
    }
    void wait() override {
        boost::mutex::scoped_lock guard(lock_);
        while (state_ != 2) finished_.wait(guard);
    }
    std::int64_t start() const { return start_; }

    void run(const std::shared_ptr<boost::thread>& self) {
        {
            boost::mutex::scoped_lock guard(lock_);
            if (state_ != 0) return;
            thread_ = self;
            state_ = 1;
        }
        try {
            boost::this_thread::interruption_point();
            if (work_ && *work_) (*work_)();
        } catch (const boost::thread_interrupted&) {
            // A cancel asked for it: the run ends quietly.
        } catch (const std::exception& e) {
            report_error(logger_, std::string("Work item failed: ") + e.what());
        } catch (...) {
            report_error(logger_, "Work item failed with an unknown exception");
        }
        // An interruption that the work never consumed belongs to this run only.
        try {
            boost::this_thread::interruption_point();
        } catch (const boost::thread_interrupted&) {
        }
        boost::mutex::scoped_lock guard(lock_);
        state_ = 2;
        thread_.reset();
        finished_.notify_all();
    }

private:
    std::shared_ptr<work> work_;
    std::int64_t start_;
    log4cxx::LoggerPtr logger_;
    boost::mutex lock_;
    boost::condition_variable finished_;
    int state_ = 0;
    std::shared_ptr<boost::thread> thread_;
};

thread_pool_impl::thread_pool_impl(const std::string& name, unsigned initial_workers,
                                   unsigned max_workers)
    : max_workers_(max_workers), logger_(log4cxx::Logger::getLogger("thread.pool." + name)) {
    {
        boost::mutex::scoped_lock guard(queue_lock_);
        for (unsigned i = 0; i < initial_workers; ++i) add_worker();
    }
    MSRV_LOG_INFO(logger_, "Initialized with " + std::to_string(initial_workers) + " threads.");
}

thread_pool_impl::~thread_pool_impl() {
    {
        boost::mutex::scoped_lock guard(queue_lock_);
        running_ = false;
        work_available_.notify_all();
    }
    // Joined from a copy: a worker that has only just started takes the
    // threads lock once to find itself, and must not wait on this loop.
    std::vector<std::shared_ptr<boost::thread>> threads;
    {
        boost::mutex::scoped_lock guard(threads_lock_);
        threads = threads_;
    }
    for (auto& t : threads) {
        MSRV_LOG_DEBUG(logger_, "Attempting to join thread.");
        bool joined = false;
        for (int attempt = 0; attempt < join_attempts && !joined; ++attempt) {
            joined = t->try_join_for(boost::chrono::milliseconds(join_wait_ms));
            if (!joined) t->interrupt();
        }
        if (joined) {
            MSRV_LOG_DEBUG(logger_, "Thread joined.");
        } else {
            // The worker still uses this pool's queue and locks: letting it
            // run on past the pool would touch freed memory, so wait it out.
            report_warning(logger_, "Worker ignores interruption; waiting for it to end.");
            t->join();
        }
    }
    MSRV_LOG_INFO(logger_, "Terminated.");
}

unsigned thread_pool_impl::started_workers() {
    boost::mutex::scoped_lock guard(threads_lock_);
    return started_;
}

void thread_pool_impl::add_worker() {
    boost::mutex::scoped_lock guard(threads_lock_);
    const unsigned index = started_++;
    threads_.push_back(std::make_shared<boost::thread>([this, index] { worker(index); }));
}

std::shared_ptr<thread_pool::monitor> thread_pool_impl::schedule(std::shared_ptr<work> item,
                                                                 std::uint32_t delay_seconds) {
    boost::mutex::scoped_lock guard(queue_lock_);
    if (!running_) return {};
    {
        bool grow;
        {
            boost::mutex::scoped_lock threads(threads_lock_);
            grow = queue_.size() >= started_ && started_ < max_workers_;
        }
        if (grow) add_worker();
    }
    auto e = std::make_shared<entry>(std::move(item), now_seconds() + delay_seconds, logger_);
    auto it = queue_.begin();
    while (it != queue_.end() && (*it)->start() <= e->start()) ++it;
    queue_.insert(it, e);
    work_available_.notify_one();
    return e;
}

void thread_pool_impl::drop_finished_front() {
    while (!queue_.empty() && queue_.front()->state() == 2) queue_.pop_front();
}

void thread_pool_impl::worker(unsigned index) {
    MSRV_LOG_DEBUG(logger_, "Worker " + std::to_string(index) + " spawned.");
    std::shared_ptr<boost::thread> self;
    {
        boost::mutex::scoped_lock guard(threads_lock_);
        self = threads_.at(index);
    }
    // Interruptions are for the work, not for the pool's own waits.
    boost::this_thread::disable_interruption no_interrupt;
    boost::mutex::scoped_lock guard(queue_lock_);
    while (running_) {
        if (queue_.empty()) {
            work_available_.wait(guard);
        } else if (queue_.front()->start() > now_seconds()) {
            work_available_.wait_until(
                guard, boost::chrono::system_clock::from_time_t(queue_.front()->start()));
        }
        drop_finished_front();
        while (running_ && !queue_.empty() && queue_.front()->start() <= now_seconds()) {
            auto next = queue_.front();
            queue_.pop_front();
            guard.unlock();
            {
                boost::this_thread::restore_interruption allow(no_interrupt);
                next->run(self);
            }
            guard.lock();
            drop_finished_front();
        }
    }
}

}  // namespace qvo
