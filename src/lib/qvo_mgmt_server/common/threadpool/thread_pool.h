// The server's pool of worker threads. schedule() hands it a callable and a
// delay in whole seconds and returns a monitor to follow, cancel or wait for
// that piece of work. Workers start lazily, one per schedule() while the
// queue holds as many entries as there are workers, up to the maximum;
// entries run in start-time order (ties in scheduling order).
//
// cancel(true) on a running entry interrupts its worker at the next
// Boost.Thread interruption point; callers then wait(). A work item that
// throws ends its run (state finished, logged) and the worker goes on; an
// interruption left over from a cancel is cleared after each run.
//
// Lock order: queue lock, then threads lock; no pool lock is held while work
// runs. Destruction stops the workers: each is asked five times in 2.5 s,
// then waited for (it uses the pool's state, so it may not outlive it).
#pragma once

#include <log4cxx/logger.h>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace qvo {

class thread_pool {
public:
    class monitor {
    public:
        virtual ~monitor() = default;
        // 0 waiting, 1 running, 2 finished or cancelled.
        virtual int state() = 0;
        // True when finished or cancelled afterwards; false while it runs.
        virtual bool cancel(bool interrupt) = 0;
        virtual void wait() = 0;
    };
    using work = std::function<void()>;

    virtual ~thread_pool() = default;
    // Empty when the pool is being destroyed.
    virtual std::shared_ptr<monitor> schedule(std::shared_ptr<work> item,
                                              std::uint32_t delay_seconds) = 0;
};

class thread_pool_impl : public thread_pool {
public:
    thread_pool_impl(const std::string& name, unsigned initial_workers, unsigned max_workers);
    ~thread_pool_impl() override;

    std::shared_ptr<thread_pool::monitor> schedule(std::shared_ptr<work> item,
                                                   std::uint32_t delay_seconds) override;
    unsigned started_workers();

private:
    class entry;
    void add_worker();  // REQUIRES: queue lock held
    void worker(unsigned index);
    void drop_finished_front();  // REQUIRES: queue lock held

    std::vector<std::shared_ptr<boost::thread>> threads_;
    std::list<std::shared_ptr<entry>> queue_;
    boost::mutex threads_lock_;
    boost::mutex queue_lock_;
    boost::condition_variable work_available_;
    unsigned max_workers_;
    unsigned started_ = 0;
    bool running_ = true;
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo
