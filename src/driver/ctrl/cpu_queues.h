// Per-processor completion queues: completed requests are not finished in
// the interrupt path. The ring drain hands them to the queue of the
// processor their owner runs on, and one thread bound to each processor
// ("qvo-wq/N") finishes them there channel by channel, completes the
// block-layer completions queued for it, and lets the record rings it
// touched interrupt again. The queues are driver-wide: made at driver load
// (ctrl_driver_init) and removed at unload.
//
// Record states: 0 inactive (processor not active at creation), 1 starting,
// 2 running, 3 stopping, 4 stopped.
//
// Thread safety: each record's lists and state are guarded by its spin
// lock; a list moves between records under both locks in turn (source
// first). Threads never hold a record lock while finishing requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

struct nand_dev;
struct nand_request;
struct intr_ring;

enum cpu_queue_state : int { cpu_inactive = 0, cpu_starting = 1, cpu_running = 2, cpu_stopping = 3, cpu_stopped = 4 };

inline constexpr unsigned cpu_ring_stack_depth = 64;

// A completed request and where it goes: its channel and the processor its
// owner runs on.
struct cpu_completion {
    nand_dev* nd;
    nand_request* request;
    unsigned processor;
};

// A completion of the block layer, run by the processor's thread.
struct cpu_block_completion {
    void (*complete)(void* argument);
    void* argument;
};

struct cpu_queue {
    kqvo_spinlock lock;
    kqvo_wait_queue waiters;
    int state = cpu_inactive;  // guarded by lock
    unsigned index = 0;
    std::vector<cpu_completion> requests;             // guarded by lock
    std::vector<cpu_block_completion> block_requests;  // guarded by lock
    intr_ring* rings[cpu_ring_stack_depth] = {};      // to re-arm; guarded by lock
    unsigned ring_count = 0;
};

// 0, or -12; does nothing when already made.
int cpu_queues_init();
// Stops the threads (two waits of 5 s at most each) and frees the queues.
void cpu_queues_fini();
// The record of processor `index` when it takes work, else the first active
// one that does; returned LOCKED. Null when every record is stopping.
cpu_queue* cpu_queue_pick(unsigned index);
// Hands completed requests to their processors' threads. When no record
// takes work (all stopping at unload) the caller finishes them itself.
void cpu_queues_distribute(std::vector<cpu_completion>* completed);
// Queues a block-layer completion on processor `index`'s thread.
void cpu_queue_block_add(unsigned index, cpu_block_completion completion);
// Processor-change notification: a processor coming online (1) or going
// offline (0).
void cpu_change_callback(int online, unsigned index);
// The queues as register-dump lines ("qvoinf <name> CPU completion
// queues:" and one line per processor).
void csr_dump_cpu_queues(const char* name, std::string* out);

// Test hooks: the record of processor `index` (null when none), and the
// length of fini's waits for a thread to stop (5 s).
cpu_queue* cpu_queue_for_test(unsigned index);
void cpu_queues_stop_wait_for_test(std::uint64_t us);

}  // namespace qvo::driver
