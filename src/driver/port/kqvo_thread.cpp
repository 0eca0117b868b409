#include "driver/port/kqvo_thread.h"

#include <cerrno>
#include <mutex>
#include <vector>

#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_print.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/cpu.h"
#include "platform/kernel/framework.h"
#include "platform/kernel/thread.h"

std::atomic<std::int32_t> kqvo_thread_count{0};
qvo::kernel::driver* kqvo_wdf_driver = nullptr;
std::uint64_t (*kqvo_thread_owner_affinity)(void* owner) = nullptr;

namespace {

// Thread start record (tag "thr4").
struct thread_start {
    void* handle;
    std::uint64_t client_id;
    void* owner;
    kqvo_thread_proc procedure;
    void* argument;
    std::uint32_t tag;
    std::uint32_t bound;
    std::uint32_t processor;
};

void thread_body(thread_start* start) {
    if (start->bound) {
        kqvo_thread_count.fetch_add(1);
        start->procedure(start->argument);
        kqvo_free(start);
        kqvo_thread_count.fetch_sub(1);
        return;
    }
    if (!win_disable_all_affinity && kqvo_thread_owner_affinity) {
        const std::uint64_t mask = kqvo_thread_owner_affinity(start->owner);
        if (mask) {
            // The card's node: the node of the lowest processor in its mask.
            unsigned lowest = 0;
            while (lowest < 64 && !(mask & (std::uint64_t{1} << lowest))) ++lowest;
            const std::uint64_t node_mask = qvo::kernel::node_processor_mask(qvo::kernel::processor_node(lowest));
            for (unsigned p = 0; p < 64; ++p)
                if (node_mask & (std::uint64_t{1} << p)) {
                    qvo::kernel::bind_current_thread(p);
                    break;
                }
        }
    }
    start->procedure(start->argument);
    kqvo_free(start);
}

int start_thread(kqvo_thread_proc procedure, void* argument, void* owner, bool bound, unsigned processor) {
    if (!owner || !procedure) return -EINVAL;
    if (bound && processor >= qvo::kernel::active_processor_count()) return -EINVAL;
    auto* start = static_cast<thread_start*>(kqvo_zalloc_tagged(sizeof(thread_start), KQVO_TAG_THREAD));
    if (!start) {
        kqvo_print("Failed to allocate thread context structure.\n", 3);
        return -ENOMEM;
    }
    start->owner = owner;
    start->procedure = procedure;
    start->argument = argument;
    start->tag = KQVO_TAG_THREAD;
    start->bound = bound;
    start->processor = processor;
    const int rc = qvo::kernel::system_thread_start([start] { thread_body(start); },
                                                    bound ? static_cast<int>(processor) : -1);
    if (rc != 0) {
        kqvo_print("Failed to create new thread.\n", 3);
        kqvo_free(start);
        return -ENOMEM;
    }
    return 0;
}

struct notify_list {
    qvo::kernel::spin_lock lock;
    std::vector<void (*)(int, unsigned)> subscribers;  // protected by lock
};
notify_list notify;

}  // namespace

int kqvo_kthread_create(kqvo_thread_proc procedure, void* argument, void* owner, const char*) {
    return start_thread(procedure, argument, owner, false, 0);
}

int kqvo_kthread_create_on_cpu(kqvo_thread_proc procedure, void* argument, void* owner, bool bound,
                               unsigned processor) {
    return start_thread(procedure, argument, owner, bound, processor);
}

int kqvo_kthread_create_bound(kqvo_thread_proc procedure, void* argument, void* owner, unsigned processor) {
    return start_thread(procedure, argument, owner, true, processor);
}

void veltra_schedule_work(veltra_work* work) {
    qvo::kernel::device* parent = kqvo_wdf_driver ? qvo::kernel::driver_first_device(kqvo_wdf_driver) : nullptr;
    if (!parent) {
        kqvo_print("Failed to enumerate device object during veltra_schedule_work.\n", 3);
        return;
    }
    work->device = parent;
    qvo::kernel::device_work_item_queue(parent, [work] { work->function(work); });
}

int kqvo_cpu_topology_init(kqvo_cpu_topology* topology) {
    const unsigned cpus = qvo::kernel::active_processor_count();
    topology->node_count = qvo::kernel::numa_node_count();
    topology->cpu_count = cpus;
    topology->node_of_cpu =
        static_cast<std::uint32_t*>(kqvo_zalloc_tagged(cpus * sizeof(std::uint32_t), KQVO_TAG_TOPOLOGY));
    if (!topology->node_of_cpu) return -ENOMEM;
    for (unsigned p = 0; p < cpus; ++p) topology->node_of_cpu[p] = qvo::kernel::processor_node(p);
    return 0;
}

void kqvo_cpu_topology_fini(kqvo_cpu_topology* topology) {
    kqvo_free(topology->node_of_cpu);
    topology->node_of_cpu = nullptr;
}

void kqvo_cpu_to_node(unsigned index, kqvo_group_affinity* out_affinity, std::uint16_t* out_node) {
    out_affinity->group = 0;
    out_affinity->mask = index < 64 ? std::uint64_t{1} << index : 0;
    *out_node = static_cast<std::uint16_t>(qvo::kernel::processor_node(index));
}

void kqvo_node_affinity(unsigned node, std::uint16_t* out_group, std::uint64_t* in_out_mask) {
    const std::uint64_t node_mask = qvo::kernel::node_processor_mask(node);
    unsigned lowest = 0;
    while (lowest < 64 && !(node_mask & (std::uint64_t{1} << lowest))) ++lowest;
    *out_group = 0;
    *in_out_mask = lowest < 64 ? node_mask & (*in_out_mask << lowest) : 0;
}

int kqvo_cpu_spread(void* workers, std::uint32_t worker_count, std::size_t worker_size,
                    const kqvo_cpu_topology* topology, void** out_per_cpu) {
    auto worker = [&](std::uint32_t i) { return static_cast<char*>(workers) + i * worker_size; };
    const std::uint32_t cpus = topology->cpu_count;
    if (worker_count == 0) return 0;
    if (worker_count < cpus) {
        const std::uint32_t nodes = topology->node_count ? topology->node_count : 1;
        std::uint32_t group_size = 1, per_group = 0;
        if (worker_count < nodes) {
            group_size = 2;
            while ((nodes + group_size - 1) / group_size > worker_count) ++group_size;
            per_group = 1;
        } else {
            per_group = worker_count / nodes;
        }
        const std::uint32_t groups = (nodes + group_size - 1) / group_size;
        // One counter per node group, however many groups the machine has.
        std::vector<std::uint32_t> next(groups, 0);
        for (std::uint32_t p = 0; p < cpus; ++p) {
            const std::uint32_t group = std::min(topology->node_of_cpu[p] / group_size, groups - 1);
            out_per_cpu[p] = worker(group * per_group + next[group]++ % per_group);
        }
        return static_cast<int>(per_group * groups);
    }
    for (std::uint32_t p = 0; p < cpus; ++p) out_per_cpu[p] = worker(p % worker_count);
    return static_cast<int>(std::min(cpus, worker_count));
}

int kqvo_cpu_notify_register(void (*subscriber)(int, unsigned)) {
    notify.lock.acquire();
    // The stand-in has no processor hot-add: the list is kept for the
    // subscribers' sake, and nothing ever fires.
    notify.subscribers.push_back(subscriber);
    notify.lock.release();
    return 0;
}

void kqvo_cpu_notify_unregister(void (*subscriber)(int, unsigned)) {
    notify.lock.acquire();
    std::erase(notify.subscribers, subscriber);
    notify.lock.release();
}

std::uint64_t kqvo_percpu_sum(const std::uint64_t* counters) {
    std::uint64_t sum = 0;
    for (unsigned p = 0; p < qvo::kernel::active_processor_count(); ++p) sum += counters[p];
    return sum;
}

std::uint64_t kqvo_get_usecs() {
    return qvo::kernel::clock_ticks() * qvo::kernel::clock_increment_100ns / 10;
}

std::uint64_t kqvo_ticks_to_usecs(std::uint64_t ticks) {
    return ticks * (1000000 / (10000000 / qvo::kernel::clock_increment_100ns));
}
