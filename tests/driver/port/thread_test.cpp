// Threads, work items, time and worker spreading.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "driver/card/kqvo_driver.h"
#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_thread.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/cpu.h"
#include "platform/kernel/event_trace.h"
#include "platform/kernel/host.h"
#include "platform/kernel/thread.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> ran{0};
std::atomic<int> seen_cpu{-1};
std::atomic<bool> release_thread{false};

int record_cpu(void*) {
    seen_cpu = static_cast<int>(qvo::kernel::current_processor());
    while (!release_thread) std::this_thread::sleep_for(1ms);
    ++ran;
    return 0;
}

TEST(kthread, bound_thread_runs_on_its_cpu_and_is_counted) {
    int owner = 0;
    ran = 0;
    seen_cpu = -1;
    release_thread = false;
    const unsigned cpus = qvo::kernel::active_processor_count();
    const unsigned target = cpus - 1;
    ASSERT_EQ(kqvo_kthread_create_bound(record_cpu, nullptr, &owner, target), 0);
    for (int i = 0; i < 500 && kqvo_thread_count.load() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(kqvo_thread_count.load(), 1);
    release_thread = true;
    for (int i = 0; i < 500 && (ran == 0 || kqvo_thread_count.load() != 0); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(seen_cpu, static_cast<int>(target));
    EXPECT_EQ(kqvo_thread_count.load(), 0);
}

TEST(kthread, refused_starts_start_nothing) {
    int owner = 0;
    const unsigned cpus = qvo::kernel::active_processor_count();
    const auto before = qvo::kernel::pool_usage(KQVO_TAG_THREAD).blocks;
    EXPECT_EQ(kqvo_kthread_create_bound(record_cpu, nullptr, &owner, cpus), -22);
    EXPECT_EQ(kqvo_kthread_create(record_cpu, nullptr, nullptr, "x"), -22);
    qvo::kernel::pool_fail_after_for_test(KQVO_TAG_THREAD, 0, 1);
    EXPECT_EQ(kqvo_kthread_create(record_cpu, nullptr, &owner, "x"), -12);
    qvo::kernel::pool_fail_clear_for_test();
    EXPECT_EQ(qvo::kernel::pool_usage(KQVO_TAG_THREAD).blocks, before);
}

TEST(work, scheduling_without_a_device_is_reported_and_runs_nothing) {
    static std::atomic<int> calls{0};
    veltra_work work{[](veltra_work*) { ++calls; }, nullptr};
    qvo::kernel::trace_capture_clear_for_test();
    veltra_schedule_work(&work);
    qvo::kernel::work_items_flush();
    EXPECT_EQ(calls, 0);
    bool reported = false;
    for (const auto& r : qvo::kernel::trace_capture_for_test())
        reported |= r.text == "Failed to enumerate device object during veltra_schedule_work.\n";
    EXPECT_TRUE(reported);
}

// A driver with one device and no hardware, for work items that need a parent.
class blank_function : public qvo::kernel::sim_pci_function {
public:
    std::string location() const override { return "0000:08:00.0"; }
    std::uint32_t config_read(std::uint32_t, void*, std::uint32_t n) override { return n; }
    std::uint32_t config_write(std::uint32_t, const void*, std::uint32_t n) override { return n; }
    std::uint64_t bar_length(unsigned) const override { return 0; }
    std::uint32_t read32(unsigned, std::uint64_t) override { return 0; }
    void write32(unsigned, std::uint64_t, std::uint32_t) override {}
    std::uint64_t read64(unsigned, std::uint64_t) override { return 0; }
    void write64(unsigned, std::uint64_t, std::uint64_t) override {}
    unsigned interrupt_vectors() const override { return 0; }
    void connect_interrupts(qvo::kernel::sim_interrupt_sink) override {}
    void disconnect_interrupts() override {}
};

TEST(work, scheduled_work_runs_with_the_first_device_as_parent) {
    using namespace qvo::kernel;
    driver_host host;
    auto entry = [](void* object, const std::string& path) {
        driver_config config;
        config.device_add = [](driver*, device_init* init) {
            device* dev = nullptr;
            return device_create(init, 0, nullptr, &dev);
        };
        return driver_create(object, path, config, &kqvo_wdf_driver);
    };
    ASSERT_EQ(host.load(entry, "\\Registry\\Machine\\x"), STATUS_SUCCESS);
    ASSERT_EQ(host.add_card(std::make_shared<blank_function>()), STATUS_SUCCESS);
    static std::atomic<int> calls{0};
    static std::atomic<int> level{-1};
    veltra_work work{[](veltra_work*) {
                         level = current_irql();
                         ++calls;
                     },
                     nullptr};
    veltra_schedule_work(&work);
    work_items_flush();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(level, PASSIVE_LEVEL);
    EXPECT_EQ(work.device, driver_first_device(host.loaded_driver()));
    host.unload();
    kqvo_wdf_driver = nullptr;
}

TEST(time, microseconds_follow_the_tick) {
    qvo::kernel::clock_drive_for_test(true);
    qvo::kernel::clock_advance_for_test(15625 - qvo::kernel::clock_us() % 15625);  // to a tick's start
    const std::uint64_t t0 = kqvo_get_usecs();
    qvo::kernel::clock_advance_for_test(15625);  // one tick
    EXPECT_EQ(kqvo_get_usecs() - t0, 15625u);
    qvo::kernel::clock_advance_for_test(15000);  // less than a tick: no step
    EXPECT_EQ(kqvo_get_usecs() - t0, 15625u);
    qvo::kernel::clock_drive_for_test(false);
    EXPECT_EQ(kqvo_ticks_to_usecs(3), 3u * 15625);
}

struct spread_case {
    std::uint32_t cpus;
    std::uint32_t nodes;
    std::uint32_t workers;
    int in_use;
    std::vector<int> worker_of_cpu;
};

TEST(spread, workers_by_node_groups) {
    const spread_case cases[] = {
        // 2 nodes, 1 worker: both nodes share worker 0.
        {4, 2, 1, 1, {0, 0, 0, 0}},
        // 4 nodes, 2 workers: nodes 0-1 and 2-3 form the two groups.
        {8, 4, 2, 2, {0, 0, 0, 0, 1, 1, 1, 1}},
        // 2 nodes, 4 workers: two per node, taken in turn.
        {8, 2, 4, 4, {0, 1, 0, 1, 2, 3, 2, 3}},
        // As many workers as processors: one each, in order.
        {4, 1, 4, 4, {0, 1, 2, 3}},
        {3, 1, 8, 3, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint32_t> node_of(c.cpus);
        for (std::uint32_t p = 0; p < c.cpus; ++p) node_of[p] = p / (c.cpus / c.nodes);
        kqvo_cpu_topology topology{c.nodes, node_of.data(), c.cpus};
        std::vector<int> workers(c.workers);
        std::vector<void*> per_cpu(c.cpus);
        EXPECT_EQ(kqvo_cpu_spread(workers.data(), c.workers, sizeof(int), &topology, per_cpu.data()), c.in_use);
        std::vector<int> got;
        for (void* w : per_cpu) got.push_back(static_cast<int>(static_cast<int*>(w) - workers.data()));
        EXPECT_EQ(got, c.worker_of_cpu) << c.cpus << " cpus, " << c.nodes << " nodes, " << c.workers << " workers";
    }
}

TEST(percpu, sum_over_every_processor) {
    std::vector<std::uint64_t> counters(qvo::kernel::active_processor_count(), 3);
    EXPECT_EQ(kqvo_percpu_sum(counters.data()), 3u * counters.size());
}

}  // namespace
