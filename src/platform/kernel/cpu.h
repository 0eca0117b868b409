// Virtual CPUs and interrupt levels.
//
// The stand-in has a fixed number of virtual CPUs (the machine's processors,
// at most 64, or what a test sets before first use), grouped into NUMA nodes
// of equal size. Each thread belongs to one virtual CPU: a bound thread to
// the one it was bound to, any other thread to one given round-robin at its
// first use. Code that raises its level to dispatch level holds its virtual
// CPU (a per-CPU mutex), so per-CPU data touched only at dispatch level needs
// no further lock, and current_processor() names that CPU. Levels above
// dispatch (an ISR on a card's interrupt thread) do not take the CPU.
//
// Each virtual CPU runs deferred procedure calls (DPCs) in order on its own
// thread, at dispatch level, holding the CPU.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>

namespace qvo::kernel {

inline constexpr int PASSIVE_LEVEL = 0;
inline constexpr int APC_LEVEL = 1;
inline constexpr int DISPATCH_LEVEL = 2;
inline constexpr int DEVICE_LEVEL = 5;

// Topology. REQUIRES (for the test hook): no CPU function was used before in
// this process, or the previous topology had the same processor count.
void cpu_set_topology_for_test(unsigned processors, unsigned nodes);
unsigned active_processor_count();
unsigned numa_node_count();                 // highest node + 1
unsigned processor_node(unsigned processor);  // 0 for an out-of-range index
std::uint64_t node_processor_mask(unsigned node);

// The calling thread's virtual CPU, and binding it to another one.
// REQUIRES: the calling thread is below dispatch level when binding.
unsigned current_processor();
void bind_current_thread(unsigned processor);

// The calling thread's level. raise_irql returns the previous level; raising
// from below dispatch to dispatch takes the thread's CPU, lowering below
// dispatch gives it back. REQUIRES: raise never lowers, lower never raises.
int current_irql();
int raise_irql(int level);
void lower_irql(int previous);

// Queues `routine` to run on `processor` (taken modulo the CPU count) at
// dispatch level. Routines on one CPU run in queue order, one at a time.
void queue_dpc(unsigned processor, std::function<void()> routine);
// Waits until every DPC queued before the call has run. REQUIRES: not called
// from a DPC.
void dpc_flush();

}  // namespace qvo::kernel
