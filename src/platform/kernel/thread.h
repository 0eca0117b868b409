// System threads and work items of the kernel stand-in.
//
// A system thread runs its body once and ends; it is never joined (the
// platform has no join: owners stop their threads through their own flags
// and wait for them). A bound thread runs on the given virtual CPU (cpu.h).
//
// Work items run on a small pool of system worker threads at passive level,
// in queue order per worker; work_items_flush waits for everything queued
// before it.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <functional>

namespace qvo::kernel {

// Starts a thread running `body`; `processor` < 0 leaves it unbound. Returns 0,
// or -22 for a processor index not below the active processor count, or -12
// when the thread cannot be created.
int system_thread_start(std::function<void()> body, int processor = -1);

// Queues `work` to run at passive level on a system worker thread.
void work_item_queue(std::function<void()> work);
// Waits until every work item queued before the call has finished.
// REQUIRES: not called from a work item.
void work_items_flush();

}  // namespace qvo::kernel
