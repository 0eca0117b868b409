// Threads, work items, time and processor placement of the porting layer.
//
// Bound threads count themselves in the driver-wide thread count while their
// procedure runs (unload waits for it to drop to 0); unbound threads take the
// affinity of their owner's card when it has one. Threads are stopped by
// their owners through their own flags; there is no stop call here.
//
// Thread safety: every function may be called from any thread at passive
// level; kqvo_get_usecs and kqvo_percpu_sum also at dispatch level.
#pragma once

#include <atomic>
#include <cstdint>

namespace qvo::kernel {
struct driver;
}

using kqvo_thread_proc = int (*)(void* argument);

// The framework's driver object, set by driver entry while the driver is
// loaded: threads of no card take the placement of its first device.
extern qvo::kernel::driver* kqvo_wdf_driver;

// Driver-wide count of bound threads running their procedure.
extern std::atomic<std::int32_t> kqvo_thread_count;

// How an unbound thread finds its owner's card affinity: set by card set-up;
// returns the processor mask (0: none). Null: no affinity is applied.
extern std::uint64_t (*kqvo_thread_owner_affinity)(void* owner);

// 0 when started; -22 (nothing started) for a null owner or a bound
// processor index not below the active processor count; -12 when the start
// record or the thread cannot be had (with the class 3 message).
int kqvo_kthread_create(kqvo_thread_proc procedure, void* argument, void* owner, const char* name);
int kqvo_kthread_create_on_cpu(kqvo_thread_proc procedure, void* argument, void* owner, bool bound,
                               unsigned processor);
int kqvo_kthread_create_bound(kqvo_thread_proc procedure, void* argument, void* owner, unsigned processor);

// Deferred work: the record's first word is the function (called with the
// record), the second receives the device that parents the work item.
struct veltra_work {
    void (*function)(veltra_work* work);
    void* device;
};
void veltra_schedule_work(veltra_work* work);

// Processor topology.
struct kqvo_cpu_topology {
    std::uint32_t node_count;
    std::uint32_t* node_of_cpu;  // per processor index; tag "top4"
    std::uint32_t cpu_count;
};
int kqvo_cpu_topology_init(kqvo_cpu_topology* topology);  // 0 or -12
void kqvo_cpu_topology_fini(kqvo_cpu_topology* topology);

struct kqvo_group_affinity {
    std::uint64_t mask;
    std::uint16_t group;
};
void kqvo_cpu_to_node(unsigned index, kqvo_group_affinity* out_affinity, std::uint16_t* out_node);
void kqvo_node_affinity(unsigned node, std::uint16_t* out_group, std::uint64_t* in_out_mask);
// Gives each processor index one of `worker_count` workers (records of
// `worker_size` bytes from `workers`) in `out_per_cpu`; returns the number of
// workers in use.
int kqvo_cpu_spread(void* workers, std::uint32_t worker_count, std::size_t worker_size,
                    const kqvo_cpu_topology* topology, void** out_per_cpu);

// Processor-change subscribers, called with (1, processor) when a processor is
// added. Register returns 0 or -12.
int kqvo_cpu_notify_register(void (*subscriber)(int event, unsigned processor));
void kqvo_cpu_notify_unregister(void (*subscriber)(int event, unsigned processor));

std::uint64_t kqvo_percpu_sum(const std::uint64_t* counters);

// Microseconds since boot in clock-tick steps, and ticks to microseconds.
std::uint64_t kqvo_get_usecs();
std::uint64_t kqvo_ticks_to_usecs(std::uint64_t ticks);
