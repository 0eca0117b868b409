#include "driver/ctrl/cpu_queues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/ctrl/channel_work.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/support/pipeline_ops_swap.h"
#include "platform/kernel/cpu.h"
#include "platform/kernel/event_trace.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"

namespace qvo::driver::test {
namespace {

struct finished_batch {
    nand_dev* nd;
    std::vector<nand_request*> requests;
    unsigned processor;
};

struct finisher {
    std::mutex lock;
    std::vector<finished_batch> batches;
    qvo::kernel::kevent* hold = nullptr;  // the first batch waits on it
    qvo::kernel::kevent entered{true, false};
};

finisher* fin = nullptr;

nand_request* req(int n) {
    return reinterpret_cast<nand_request*>(static_cast<std::uintptr_t>(0x1000 + 16 * n));
}

struct cpu_queues : ::testing::Test {
    void SetUp() override {
        if (qvo::kernel::active_processor_count() < 3) GTEST_SKIP() << "needs three processors";
        fin = &f;
        channel_work& w = ops.ops.work;
        w = channel_work_none();
        w.list_finish = [](nand_dev* nd, std::vector<nand_request*>* list) {
            qvo::kernel::kevent* hold = nullptr;
            {
                std::lock_guard lock(fin->lock);
                fin->batches.push_back({nd, *list, qvo::kernel::current_processor()});
                hold = fin->hold;
                fin->hold = nullptr;
            }
            if (hold) {
                fin->entered.set();
                hold->wait();
            }
        };
        ops.install();
        ASSERT_EQ(cpu_queues_init(), 0);
    }
    void TearDown() override {
        release.set();
        cpu_queues_fini();
        cpu_queues_stop_wait_for_test(5000000);
        ops.restore();
        fin = nullptr;
    }
    std::size_t finished_count() {
        std::lock_guard lock(f.lock);
        std::size_t n = 0;
        for (const auto& batch : f.batches) n += batch.requests.size();
        return n;
    }
    bool wait_finished(std::size_t n) {
        for (int i = 0; i < 400 && finished_count() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return finished_count() >= n;
    }

    finisher f;
    qvo::kernel::kevent release{true, false};
    pipeline_ops_swap ops;
    nand_dev a, b;
};

TEST_F(cpu_queues, requests_are_finished_on_their_processor_channel_by_channel) {
    std::vector<cpu_completion> done = {{&a, req(1), 2}, {&b, req(2), 2}, {&a, req(3), 2}};
    cpu_queues_distribute(&done);
    EXPECT_TRUE(done.empty());
    ASSERT_TRUE(wait_finished(3));
    std::lock_guard lock(f.lock);
    ASSERT_EQ(f.batches.size(), 2u);
    EXPECT_EQ(f.batches[0].nd, &a);
    EXPECT_EQ(f.batches[0].requests, (std::vector<nand_request*>{req(1), req(3)}));
    EXPECT_EQ(f.batches[1].nd, &b);
    for (const auto& batch : f.batches) EXPECT_EQ(batch.processor, 2u);
}

TEST_F(cpu_queues, a_processor_going_offline_hands_its_queue_to_another) {
    f.hold = &release;
    std::vector<cpu_completion> first = {{&a, req(1), 1}};
    cpu_queues_distribute(&first);
    ASSERT_EQ(f.entered.wait(2000000), qvo::kernel::wait_result::signalled);
    // Processor 1's thread is busy; this one waits in its queue.
    std::vector<cpu_completion> second = {{&a, req(2), 1}};
    cpu_queues_distribute(&second);
    qvo::kernel::kevent called{true, false};
    qvo::kernel::system_thread_start(
        [&] {
            cpu_change_callback(0, 1);
            called.set();
        },
        0);
    ASSERT_EQ(called.wait(2000000), qvo::kernel::wait_result::signalled);
    ASSERT_TRUE(wait_finished(2));
    release.set();
    std::lock_guard lock(f.lock);
    ASSERT_EQ(f.batches.size(), 2u);
    EXPECT_EQ(f.batches[1].requests, std::vector<nand_request*>{req(2)});
    EXPECT_EQ(f.batches[1].processor, 0u);
}

TEST_F(cpu_queues, the_dump_lists_each_processor_and_its_queued_requests) {
    f.hold = &release;
    std::vector<cpu_completion> first = {{&a, req(1), 1}};
    cpu_queues_distribute(&first);
    ASSERT_EQ(f.entered.wait(2000000), qvo::kernel::wait_result::signalled);
    std::vector<cpu_completion> second = {{&a, req(2), 1}};
    cpu_queues_distribute(&second);
    // Processor 0's thread has started (its record reads running).
    cpu_queue* zero = cpu_queue_for_test(0);
    auto running = [&] {
        zero->lock.acquire();
        bool r = zero->state == cpu_running;
        zero->lock.release();
        return r;
    };
    for (int i = 0; i < 400 && !running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string dump;
    csr_dump_cpu_queues("zdv0", &dump);
    EXPECT_EQ(dump.rfind("qvoinf zdv0 CPU completion queues:\n", 0), 0u) << dump;
    EXPECT_NE(dump.find("qvoinf  CPU0 online state 2: <nada>\n"), std::string::npos) << dump;
    char queued[64];
    std::snprintf(queued, sizeof queued, "qvoinf  CPU1 online state 2: %p\n",
                  static_cast<void*>(req(2)));
    EXPECT_NE(dump.find(queued), std::string::npos) << dump;
}

TEST_F(cpu_queues, unload_with_a_thread_that_does_not_stop_reports_it_and_goes_on) {
    qvo::kernel::trace_capture_clear_for_test();
    cpu_queues_stop_wait_for_test(20000);
    f.hold = &release;
    std::vector<cpu_completion> first = {{&a, req(1), 1}};
    cpu_queues_distribute(&first);
    ASSERT_EQ(f.entered.wait(2000000), qvo::kernel::wait_result::signalled);
    cpu_queues_fini();
    bool reported = false;
    for (const auto& r : qvo::kernel::trace_capture_for_test())
        reported =
            reported ||
            r.text.find("Veltrano driver: Timeout waiting for bound cpu thread to terminate.") !=
                std::string::npos;
    EXPECT_TRUE(reported);
    // Once it ends, its record is given back by the next start.
    release.set();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(cpu_queues_init(), 0);
}

TEST_F(cpu_queues, with_every_queue_stopping_the_caller_finishes_the_requests) {
    cpu_queues_fini();
    // Nothing takes work any more (as at unload).
    std::vector<cpu_completion> done = {{&a, req(1), 0}};
    cpu_queues_distribute(&done);
    ASSERT_EQ(finished_count(), 1u);
    ASSERT_EQ(cpu_queues_init(), 0);
}

}  // namespace
}  // namespace qvo::driver::test
