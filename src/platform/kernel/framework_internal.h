// The records behind the framework's opaque pointers, shared by the
// framework, the control server and the host. Not for driver code.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/child_list.h"
#include "platform/kernel/disk_request.h"
#include "platform/kernel/framework.h"

namespace qvo::kernel {

class control_server;

// What the host hands to driver entry as the driver object.
struct driver_object {
    driver* created = nullptr;
};

struct driver {
    driver_object* object = nullptr;
    std::string registry_path;
    driver_config config;
    std::mutex devices_mutex;
    std::vector<device*> devices;  // in creation order; protected by devices_mutex
};

struct device_init {
    driver* drv = nullptr;
    std::shared_ptr<sim_pci_function> function;
    std::vector<memory_resource> bars;  // index = BAR number; length 0 when absent
    pnp_power_callbacks callbacks;
    device* created = nullptr;
};

struct queue {
    device* dev = nullptr;
    queue_config config;
    std::mutex mutex;
    std::condition_variable cv;
    bool started = true;        // protected by mutex
    bool gone = false;          // protected by mutex
    std::size_t in_driver = 0;  // disk requests handed over, not completed; protected by mutex
};

struct interrupt {
    device* dev = nullptr;
    interrupt_config config;
    void* context = nullptr;
    unsigned index = 0;
    unsigned target = 0;
    std::atomic<bool> dpc_queued{false};
};

struct device {
    driver* drv = nullptr;
    std::shared_ptr<sim_pci_function> function;
    std::vector<memory_resource> bars;
    pnp_power_callbacks callbacks;
    void* context = nullptr;
    void (*context_cleanup)(device*) = nullptr;
    std::vector<std::unique_ptr<interrupt>> interrupts;
    std::unique_ptr<queue> control_queue;
    std::mutex links_mutex;
    std::map<std::string, std::unique_ptr<control_server>> links;  // protected by links_mutex
    child_list* children = nullptr;            // a bus device's default child list
    std::unique_ptr<child_identity> identity;  // a child device's ids, texts and disk name
};

struct request {
    std::uint32_t control_code = 0;
    user_buffers buffers;
    int peer_pid = 0;
    std::mutex mutex;
    std::condition_variable cv;
    bool completed = false;  // protected by mutex
    NTSTATUS status = STATUS_PENDING;
    std::uint64_t information = 0;
    // Disk requests (disk_request.h): the SRB or the host buffers, the
    // completion callback, and the queue that counts the request.
    bool internal = false;
    scsi_request_block* srb = nullptr;
    void* system_input = nullptr;
    void* system_output = nullptr;
    disk_request_done done = nullptr;
    void* done_context = nullptr;
    queue* counted_by = nullptr;
};

struct register_window {
    sim_pci_function* function = nullptr;
    unsigned bar = 0;
    std::uint64_t base = 0;  // offset of the window inside the BAR
    std::uint64_t length = 0;
};

// Waits while the queue is stopped; false once its device is going away.
// Otherwise, with the queue's lock still held, adds one to `*counter` when
// given (the requests it holds).
bool queue_wait_started(queue* q, std::size_t* counter);

// Runs one device-control request through the device's queue and waits for
// its completion. The caller has set the current user process.
void dispatch_device_control(device* dev, request* req);
// Removes every child of the list (unpublished, deleted) and frees it.
void child_list_delete(child_list* list);
// Ends a disk request after request_complete stored its result: uncounts it
// on its queue and calls its completion callback (disk_request.cpp).
void disk_request_completed(request* req);

// Deletes a device: links removed, held requests released, interrupts and
// queue freed, context cleanup run.
void device_delete(device* dev);

}  // namespace qvo::kernel
