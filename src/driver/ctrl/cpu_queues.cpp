#include "driver/ctrl/cpu_queues.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "driver/ctrl/channel_thread_state.h"
#include "driver/ctrl/channel_threads.h"
#include "driver/ctrl/channel_work.h"
#include "driver/ctrl/ctrl_bringup.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/intr_ring.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/port/kqvo_thread.h"
#include "platform/kernel/cpu.h"

namespace qvo::driver {

namespace {

constexpr std::uint64_t idle_wait_us = 5000000;

struct cpu_queues_global {
    bool initialised = false;
    bool topology_built = false;
    kqvo_cpu_topology topology{};
    std::vector<cpu_queue*> records;
    std::vector<bool> has_thread;  // a bound thread was started for the record
    // Records of threads that did not stop at unload: freed once they have.
    std::vector<cpu_queue*> abandoned;
};

cpu_queues_global g;
std::uint64_t stop_wait_us = idle_wait_us;

bool processor_active(unsigned index) { return index < qvo::kernel::active_processor_count(); }

void wake(cpu_queue* q)
{
    q->lock.acquire();
    kqvo_cv_broadcast(&q->waiters);
    q->lock.release();
}

intr_ring* ring_for(nand_dev* nd, unsigned processor)
{
    unsigned index = processor < nd->cpu_rings.size() ? nd->cpu_rings[processor] : 0;
    intr_ring* ring = &nd->intr[index < 16 ? index : 0];
    return ring->base ? ring : nullptr;
}

bool ring_unread(intr_ring* ring) { return intr_ring_peek(*ring) != ring_empty; }

// Finishes a list channel by channel, in order within each channel. The
// rings of the channels touched go on `rings` (at most 64 in all).
void finish_by_channel(std::vector<cpu_completion>& list, unsigned processor, intr_ring** rings, unsigned* ring_count)
{
    const channel_work& work = channel_work_current();
    std::vector<nand_request*> same;
    std::size_t done = 0;
    std::vector<bool> taken(list.size(), false);
    for (std::size_t first = 0; done < list.size(); ++first) {
        if (taken[first])
            continue;
        nand_dev* nd = list[first].nd;
        same.clear();
        for (std::size_t i = first; i < list.size(); ++i) {
            if (!taken[i] && list[i].nd == nd) {
                same.push_back(list[i].request);
                taken[i] = true;
                ++done;
            }
        }
        work.list_finish(nd, &same);
        if (nd->channel_flags.load() & (chan_needs_issue | chan_needs_completion))
            channel_wake_worker(nd);
        if (rings && *ring_count < cpu_ring_stack_depth)
            if (intr_ring* ring = ring_for(nd, processor))
                rings[(*ring_count)++] = ring;
    }
}

// Lets the stacked rings interrupt again, newest first; a ring another
// drainer holds stays with the rest of the stack for the next pass.
void rings_rearm(cpu_queue* q)
{
    for (;;) {
        q->lock.acquire();
        if (q->ring_count == 0) {
            q->lock.release();
            return;
        }
        intr_ring* ring = q->rings[--q->ring_count];
        q->lock.release();
        int drained = ring_unread(ring) ? intr_ring_drain(ring) : 0;
        if (drained == 2) {
            q->lock.acquire();
            if (q->ring_count < cpu_ring_stack_depth)
                q->rings[q->ring_count++] = ring;
            q->lock.release();
            return;
        }
        if (drained == 0 && !(ring->flags.load() & ring_unmasked))
            intr_ring_rearm(ring);
    }
}

int drain_own_ring(pipeline_dev* pd, void* user)
{
    unsigned processor = *static_cast<unsigned*>(user);
    if (intr_ring* ring = ring_for(&pd->nand, processor); ring && ring_unread(ring))
        intr_ring_drain(ring);
    return 0;
}

int cpu_queue_thread(void* argument)
{
    auto* q = static_cast<cpu_queue*>(argument);
    q->lock.acquire();
    if (q->state == cpu_starting)
        q->state = cpu_running;
    q->lock.release();
    for (;;) {
        q->lock.acquire();
        while (q->state != cpu_stopping && q->requests.empty() && q->block_requests.empty() && q->ring_count == 0)
            if (kqvo_cv_timedwait(&q->waiters, &q->lock, idle_wait_us, false) != 1)
                break;
        std::vector<cpu_completion> requests;
        std::vector<cpu_block_completion> blocks;
        requests.swap(q->requests);
        blocks.swap(q->block_requests);
        bool stopping = q->state == cpu_stopping;
        q->lock.release();

        intr_ring* rings[cpu_ring_stack_depth];
        unsigned pushed = 0;
        finish_by_channel(requests, q->index, rings, &pushed);
        q->lock.acquire();
        for (unsigned i = 0; i < pushed && q->ring_count < cpu_ring_stack_depth; ++i)
            q->rings[q->ring_count++] = rings[i];
        q->lock.release();
        for (const auto& block : blocks)
            block.complete(block.argument);
        rings_rearm(q);
        if (stopping)
            break;
    }
    // The record may be freed once it reads stopped.
    unsigned processor = q->index;
    q->lock.acquire();
    q->state = cpu_stopped;
    kqvo_cv_broadcast(&q->waiters);
    q->lock.release();
    // What came in for this processor after its last pass.
    nand_dev_for_each(drain_own_ring, &processor);
    return 0;
}

void thread_start(unsigned index)
{
    cpu_queue* q = g.records[index];
    g.has_thread[index] =
        kqvo_kthread_create_bound(cpu_queue_thread, q, q, index) == 0;
}

void abandoned_free()
{
    std::erase_if(g.abandoned, [](cpu_queue* q) {
        q->lock.acquire();
        bool stopped = q->state == cpu_stopped;
        q->lock.release();
        if (stopped)
            delete q;
        return stopped;
    });
}

}  // namespace

int cpu_queues_init()
{
    if (g.initialised)
        return 0;
    abandoned_free();
    g.topology_built = kqvo_cpu_topology_init(&g.topology) == 0;
    if (!g.topology_built)
        ctrl_print(ctrl_info, "Warning: failed to allocate CPU topology mem, expect suboptimal performance\n");
    unsigned count = qvo::kernel::active_processor_count();
    g.records.assign(count, nullptr);
    g.has_thread.assign(count, false);
    for (unsigned i = 0; i < count; ++i) {
        auto* q = new (std::nothrow) cpu_queue;
        if (!q) {
            for (cpu_queue* made : g.records)
                delete made;
            g.records.clear();
            if (g.topology_built)
                kqvo_cpu_topology_fini(&g.topology);
            return -ENOMEM;
        }
        q->index = i;
        q->state = processor_active(i) ? cpu_starting : cpu_inactive;
        g.records[i] = q;
    }
    for (unsigned i = 0; i < count; ++i)
        if (g.records[i]->state == cpu_starting)
            thread_start(i);
    if (int rc = kqvo_cpu_notify_register(cpu_change_callback); rc != 0) {
        g.initialised = true;
        cpu_queues_fini();
        return rc;
    }
    g.initialised = true;
    return 0;
}

void cpu_queues_fini()
{
    if (!g.initialised)
        return;
    kqvo_cpu_notify_unregister(cpu_change_callback);
    for (unsigned i = 0; i < g.records.size(); ++i) {
        cpu_queue* q = g.records[i];
        q->lock.acquire();
        if (q->state <= cpu_running && g.has_thread[i]) {
            q->state = cpu_stopping;
            kqvo_cv_broadcast(&q->waiters);
        } else if (!g.has_thread[i]) {
            q->state = cpu_stopped;
        }
        q->lock.release();
    }
    bool all_stopped = true;
    for (cpu_queue* q : g.records) {
        q->lock.acquire();
        for (int waits = 0; q->state != cpu_stopped && waits < 2; ++waits)
            kqvo_cv_timedwait(&q->waiters, &q->lock, stop_wait_us, false);
        bool stopped = q->state == cpu_stopped;
        q->lock.release();
        if (!stopped) {
            ctrl_print(ctrl_error, "%s: Timeout waiting for bound cpu thread to terminate.\n", "Veltrano driver");
            all_stopped = false;
        }
    }
    // A thread that did not stop still uses its record: it is freed later.
    for (cpu_queue* q : g.records) {
        if (all_stopped)
            delete q;
        else
            g.abandoned.push_back(q);
    }
    abandoned_free();
    g.records.clear();
    g.has_thread.clear();
    if (g.topology_built)
        kqvo_cpu_topology_fini(&g.topology);
    g.topology_built = false;
    g.initialised = false;
}

cpu_queue* cpu_queue_pick(unsigned index)
{
    if (index < g.records.size() && processor_active(index)) {
        cpu_queue* q = g.records[index];
        q->lock.acquire();
        if (q->state <= cpu_running)
            return q;
        q->lock.release();
    }
    for (unsigned i = 0; i < g.records.size(); ++i) {
        if (!processor_active(i))
            continue;
        cpu_queue* q = g.records[i];
        q->lock.acquire();
        if (q->state < cpu_stopping)
            return q;
        q->lock.release();
    }
    return nullptr;
}

void cpu_queues_distribute(std::vector<cpu_completion>* completed)
{
    cpu_queue* previous = nullptr;
    std::vector<cpu_completion> unclaimed;
    for (const cpu_completion& c : *completed) {
        cpu_queue* q = cpu_queue_pick(c.processor);
        if (!q) {
            unclaimed.push_back(c);
            continue;
        }
        q->requests.push_back(c);
        q->lock.release();
        if (previous && previous != q)
            wake(previous);
        previous = q;
    }
    completed->clear();
    if (previous)
        wake(previous);
    // Every queue is stopping (unload): the caller finishes them.
    if (!unclaimed.empty())
        finish_by_channel(unclaimed, 0, nullptr, nullptr);
}

void cpu_queue_block_add(unsigned index, cpu_block_completion completion)
{
    cpu_queue* q = cpu_queue_pick(index);
    if (!q) {
        completion.complete(completion.argument);
        return;
    }
    q->block_requests.push_back(completion);
    kqvo_cv_broadcast(&q->waiters);
    q->lock.release();
}

void cpu_change_callback(int online, unsigned index)
{
    if (!g.initialised || index >= g.records.size())
        return;
    cpu_queue* q = g.records[index];
    if (online) {
        q->lock.acquire();
        bool start = q->state == cpu_inactive || q->state == cpu_stopped;
        if (start)
            q->state = cpu_starting;
        q->lock.release();
        if (start)
            thread_start(index);
        return;
    }
    unsigned here = qvo::kernel::current_processor();
    cpu_queue* target = here < g.records.size() && here != index ? g.records[here] : nullptr;
    std::vector<cpu_completion> moved;
    q->lock.acquire();
    moved.swap(q->requests);
    if (q->state == cpu_running || q->state == cpu_starting)
        q->state = cpu_stopping;
    kqvo_cv_broadcast(&q->waiters);
    q->lock.release();
    if (!target) {
        for (unsigned i = 0; i < g.records.size() && !target; ++i)
            if (i != index && g.records[i]->state < cpu_stopping)
                target = g.records[i];
    }
    if (!target) {
        finish_by_channel(moved, index, nullptr, nullptr);
        return;
    }
    target->lock.acquire();
    target->requests.insert(target->requests.end(), moved.begin(), moved.end());
    kqvo_cv_broadcast(&target->waiters);
    target->lock.release();
}

void csr_dump_cpu_queues(const char* name, std::string* out)
{
    char head[300];
    std::snprintf(head, sizeof head, "qvoinf %s CPU completion queues:\n", name);
    out->append(head);
    for (cpu_queue* q : g.records) {
        char line[320];
        q->lock.acquire();
        const char* line_word = processor_active(q->index) ? "on" : "off";
        if (q->requests.empty()) {
            std::snprintf(line, sizeof line, "qvoinf  CPU%u %sline state %u: <nada>\n", q->index, line_word,
                          static_cast<unsigned>(q->state));
        } else {
            char list[257] = {};
            std::size_t used = 0;
            for (const auto& c : q->requests) {
                int n = std::snprintf(list + used, sizeof list - used, " %p", static_cast<void*>(c.request));
                if (n < 0 || used + static_cast<std::size_t>(n) >= sizeof list - 1)
                    break;
                used += static_cast<std::size_t>(n);
            }
            std::snprintf(line, sizeof line, "qvoinf  CPU%u %sline state %u:%s\n", q->index, line_word,
                          static_cast<unsigned>(q->state), list);
        }
        q->lock.release();
        out->append(line);
    }
}

cpu_queue* cpu_queue_for_test(unsigned index) { return index < g.records.size() ? g.records[index] : nullptr; }
void cpu_queues_stop_wait_for_test(std::uint64_t us) { stop_wait_us = us; }

}  // namespace qvo::driver
