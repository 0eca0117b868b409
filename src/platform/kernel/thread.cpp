// System threads are detached std::threads; work items go to four workers
// started on first use and kept for the process's life.
#include "platform/kernel/thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/kernel/cpu.h"

namespace qvo::kernel {
namespace {

constexpr int worker_count = 4;

struct work_queue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> items;  // protected by mutex
    unsigned long long queued = 0;            // protected by mutex
    unsigned long long done = 0;              // protected by mutex
    bool started = false;                     // protected by mutex
};

work_queue& queue() {
    static work_queue* q = new work_queue;  // never destroyed: workers outlive main
    return *q;
}

void worker() {
    auto& q = queue();
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock lock(q.mutex);
            q.cv.wait(lock, [&] { return !q.items.empty(); });
            item = std::move(q.items.front());
            q.items.pop_front();
        }
        item();
        std::lock_guard lock(q.mutex);
        ++q.done;
        q.cv.notify_all();
    }
}

}  // namespace

int system_thread_start(std::function<void()> body, int processor) {
    if (processor >= 0 && static_cast<unsigned>(processor) >= active_processor_count()) return -22;
    try {
        std::thread([body = std::move(body), processor] {
            if (processor >= 0) bind_current_thread(static_cast<unsigned>(processor));
            body();
        }).detach();
    } catch (const std::system_error&) {
        return -12;
    }
    return 0;
}

void work_item_queue(std::function<void()> work) {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    if (!q.started) {
        q.started = true;
        for (int i = 0; i < worker_count; ++i) std::thread(worker).detach();
    }
    q.items.push_back(std::move(work));
    ++q.queued;
    q.cv.notify_all();
}

void work_items_flush() {
    auto& q = queue();
    std::unique_lock lock(q.mutex);
    const auto target = q.queued;
    q.cv.wait(lock, [&] { return q.done >= target; });
}

}  // namespace qvo::kernel
