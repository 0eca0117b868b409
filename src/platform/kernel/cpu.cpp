// Virtual CPUs: a mutex per CPU that dispatch-level code holds, and one DPC
// thread per CPU, started on first use and left running until the process
// ends (the state is never destroyed, so late callers stay safe).
#include "platform/kernel/cpu.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qvo::kernel {
namespace {

struct vcpu {
    std::mutex hold;  // held by the code running at dispatch level on this CPU
    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::deque<std::function<void()>> queue;  // protected by queue_mutex
    std::uint64_t queued = 0;                 // protected by queue_mutex
    std::uint64_t done = 0;                   // protected by queue_mutex
    bool thread_started = false;              // protected by queue_mutex
};

struct cpu_state {
    unsigned processors = 0;
    unsigned nodes = 1;
    std::vector<std::unique_ptr<vcpu>> cpus;
    std::atomic<unsigned> next_assignment{0};
};

std::mutex topology_mutex;
cpu_state* state_ptr = nullptr;

unsigned default_processors() {
    unsigned n = std::thread::hardware_concurrency();
    return std::clamp(n, 1u, 64u);
}

cpu_state& state() {
    std::lock_guard lock(topology_mutex);
    if (!state_ptr) {
        state_ptr = new cpu_state;
        state_ptr->processors = default_processors();
        for (unsigned i = 0; i < state_ptr->processors; ++i)
            state_ptr->cpus.push_back(std::make_unique<vcpu>());
    }
    return *state_ptr;
}

thread_local int thread_cpu = -1;
thread_local int thread_irql = PASSIVE_LEVEL;

void dpc_thread(vcpu* cpu, unsigned index) {
    thread_cpu = static_cast<int>(index);
    for (;;) {
        std::function<void()> routine;
        {
            std::unique_lock lock(cpu->queue_mutex);
            cpu->queue_cv.wait(lock, [&] { return !cpu->queue.empty(); });
            routine = std::move(cpu->queue.front());
            cpu->queue.pop_front();
        }
        const int old = raise_irql(DISPATCH_LEVEL);
        routine();
        lower_irql(old);
        std::lock_guard lock(cpu->queue_mutex);
        ++cpu->done;
        cpu->queue_cv.notify_all();
    }
}

}  // namespace

void cpu_set_topology_for_test(unsigned processors, unsigned nodes) {
    auto& s = state();
    std::lock_guard lock(topology_mutex);
    processors = std::clamp(processors, 1u, 64u);
    while (s.cpus.size() < processors) s.cpus.push_back(std::make_unique<vcpu>());
    s.processors = processors;
    s.nodes = std::clamp(nodes, 1u, processors);
}

unsigned active_processor_count() { return state().processors; }
unsigned numa_node_count() { return state().nodes; }

unsigned processor_node(unsigned processor) {
    auto& s = state();
    if (processor >= s.processors) return 0;
    const unsigned per_node = (s.processors + s.nodes - 1) / s.nodes;
    return processor / per_node;
}

std::uint64_t node_processor_mask(unsigned node) {
    std::uint64_t mask = 0;
    for (unsigned p = 0; p < active_processor_count(); ++p)
        if (processor_node(p) == node) mask |= std::uint64_t{1} << p;
    return mask;
}

unsigned current_processor() {
    auto& s = state();
    if (thread_cpu < 0) thread_cpu = static_cast<int>(s.next_assignment.fetch_add(1) % s.processors);
    return static_cast<unsigned>(thread_cpu) % s.processors;
}

void bind_current_thread(unsigned processor) {
    thread_cpu = static_cast<int>(processor % active_processor_count());
}

int current_irql() { return thread_irql; }

int raise_irql(int level) {
    const int old = thread_irql;
    if (old < DISPATCH_LEVEL && level == DISPATCH_LEVEL)
        state().cpus[current_processor()]->hold.lock();
    if (level > old) thread_irql = level;
    return old;
}

void lower_irql(int previous) {
    const int old = thread_irql;
    thread_irql = previous;
    if (old == DISPATCH_LEVEL && previous < DISPATCH_LEVEL)
        state().cpus[current_processor()]->hold.unlock();
}

void queue_dpc(unsigned processor, std::function<void()> routine) {
    auto& s = state();
    const unsigned index = processor % s.processors;
    vcpu* cpu = s.cpus[index].get();
    std::lock_guard lock(cpu->queue_mutex);
    if (!cpu->thread_started) {
        cpu->thread_started = true;
        std::thread(dpc_thread, cpu, index).detach();
    }
    cpu->queue.push_back(std::move(routine));
    ++cpu->queued;
    cpu->queue_cv.notify_all();
}

void dpc_flush() {
    auto& s = state();
    for (auto& cpu : s.cpus) {
        std::unique_lock lock(cpu->queue_mutex);
        const std::uint64_t target = cpu->queued;
        cpu->queue_cv.wait(lock, [&] { return cpu->done >= target; });
    }
}

}  // namespace qvo::kernel
