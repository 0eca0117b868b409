#include "platform/kernel/child_list.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/control_server.h"
#include "platform/kernel/framework_internal.h"
#include "platform/kernel/thread.h"

namespace qvo::kernel {

namespace {

struct child_record {
    std::vector<std::uint8_t> description;
    device* dev = nullptr;
    void* published = nullptr;
    bool creating = false;
    bool failed = false;  // the last creation failed; a new report retries it
};

std::atomic<const disk_publisher*> installed_publisher{nullptr};

}  // namespace

struct child_list {
    device* parent = nullptr;
    child_list_config config;
    std::mutex mutex;
    std::condition_variable cv;
    std::list<std::shared_ptr<child_record>> children;  // protected by mutex
    bool scanning = false;                              // protected by mutex
    // Creation work items queued or running: at most one, so a card's
    // children are created one after the other, as the platform's
    // enumeration of one parent does. Protected by mutex.
    int queued = 0;
};

struct child_init {
    child_list* list = nullptr;
    child_identity identity;
    pnp_power_callbacks callbacks;
    device* created = nullptr;
};

namespace {

bool same(const child_record& r, const void* description, std::size_t size) {
    return r.description.size() == size &&
           std::memcmp(r.description.data(), description, size) == 0;
}

// REQUIRES: list->mutex held.
std::shared_ptr<child_record> find(child_list* list, const void* description, std::size_t size) {
    for (auto& r : list->children)
        if (same(*r, description, size)) return r;
    return nullptr;
}

// The queue is marked gone first so that senders held by a stopped queue are
// released before the publisher waits for its connections.
void child_device_free(device* dev, void* published) {
    if (dev->control_queue) {
        std::lock_guard lock(dev->control_queue->mutex);
        dev->control_queue->gone = true;
        dev->control_queue->cv.notify_all();
    }
    if (published)
        if (const auto* publisher = installed_publisher.load()) publisher->unpublish(published);
    if (dev->callbacks.d0_exit) dev->callbacks.d0_exit(dev, power_state::d3);
    if (dev->context_cleanup) dev->context_cleanup(dev);
    std::free(dev->context);
    delete dev;
}

// Creates the device of one child outside the list's lock; returns it started
// and published, or nullptr.
device* realize_one(child_list* list, const std::vector<std::uint8_t>& description,
                    void** published) {
    child_init init;
    init.list = list;
    const NTSTATUS status =
        list->config.create_device(list, description.data(), description.size(), &init);
    device* dev = init.created;
    if (!nt_success(status) || !dev) {
        if (dev) child_device_free(dev, nullptr);
        return nullptr;
    }
    if (dev->callbacks.d0_entry && !nt_success(dev->callbacks.d0_entry(dev, power_state::d3))) {
        dev->callbacks.d0_exit = nullptr;  // never entered D0
        child_device_free(dev, nullptr);
        return nullptr;
    }
    if (const auto* publisher = installed_publisher.load())
        *published = publisher->publish(dev, *dev->identity);
    return dev;
}

// The list's one creation worker: creates every child that has no device,
// including those reported while it runs, and stops at a scan (its end
// queues the worker again).
void realize(child_list* list) {
    std::unique_lock lock(list->mutex);
    while (!list->scanning) {
        std::shared_ptr<child_record> next;
        for (auto& r : list->children)
            if (!r->dev && !r->creating && !r->failed) {
                next = r;
                break;
            }
        if (!next) break;
        next->creating = true;
        const auto description = next->description;
        lock.unlock();
        void* published = nullptr;
        device* dev = realize_one(list, description, &published);
        lock.lock();
        next->creating = false;
        next->dev = dev;
        next->published = published;
        next->failed = dev == nullptr;
        list->cv.notify_all();
    }
    --list->queued;
    list->cv.notify_all();
}

// REQUIRES: list->mutex held. A worker already queued or running picks up
// what was reported since: it looks for work under the mutex before it ends.
void queue_realize(child_list* list) {
    if (list->queued > 0) return;
    ++list->queued;
    work_item_queue([list] { realize(list); });
}

}  // namespace

NTSTATUS child_list_create(device* parent, const child_list_config& config, child_list** out) {
    if (!parent || !config.create_device || !out) return STATUS_INVALID_PARAMETER;
    if (parent->children) return STATUS_OBJECT_NAME_COLLISION;
    parent->children = new child_list;
    parent->children->parent = parent;
    parent->children->config = config;
    *out = parent->children;
    return STATUS_SUCCESS;
}

child_list* device_default_child_list(device* parent) {
    return parent ? parent->children : nullptr;
}
device* child_list_parent(child_list* list) {
    return list->parent;
}

void child_list_begin_scan(child_list* list) {
    std::lock_guard lock(list->mutex);
    list->scanning = true;
}

void child_list_end_scan(child_list* list) {
    std::lock_guard lock(list->mutex);
    list->scanning = false;
    if (std::any_of(list->children.begin(), list->children.end(), [](auto& r) { return !r->dev; }))
        queue_realize(list);
}

NTSTATUS child_list_add_or_update_present(child_list* list, const void* description,
                                          std::size_t size) {
    if (!list || !description || size == 0) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(list->mutex);
    auto record = find(list, description, size);
    if (!record) {
        record = std::make_shared<child_record>();
        record->description.assign(static_cast<const std::uint8_t*>(description),
                                   static_cast<const std::uint8_t*>(description) + size);
        list->children.push_back(record);
    }
    record->failed = false;
    if (!record->dev && !list->scanning) queue_realize(list);
    return STATUS_SUCCESS;
}

NTSTATUS child_list_update_as_missing(child_list* list, const void* description, std::size_t size) {
    if (!list || !description) return STATUS_INVALID_PARAMETER;
    std::shared_ptr<child_record> record;
    {
        std::unique_lock lock(list->mutex);
        record = find(list, description, size);
        if (!record) return STATUS_NOT_FOUND;
        list->cv.wait(lock, [&] { return !record->creating; });
        list->children.remove(record);
    }
    if (record->dev) child_device_free(record->dev, record->published);
    return STATUS_SUCCESS;
}

device* child_list_retrieve_device(child_list* list, const void* description, std::size_t size) {
    if (!list || !description) return nullptr;
    std::lock_guard lock(list->mutex);
    auto record = find(list, description, size);
    return record ? record->dev : nullptr;
}

void child_list_settle(child_list* list) {
    std::unique_lock lock(list->mutex);
    list->cv.wait(lock, [&] { return list->queued == 0; });
}

void child_list_delete(child_list* list) {
    child_list_settle(list);
    std::list<std::shared_ptr<child_record>> children;
    {
        std::lock_guard lock(list->mutex);
        children.swap(list->children);
    }
    for (auto& r : children)
        if (r->dev) child_device_free(r->dev, r->published);
    if (list->parent) list->parent->children = nullptr;
    delete list;
}

void child_init_set_identity(child_init* init, const child_identity& identity) {
    init->identity = identity;
}

void child_init_set_pnp_power_callbacks(child_init* init, const pnp_power_callbacks& callbacks) {
    init->callbacks = callbacks;
}

NTSTATUS child_device_create(child_init* init, std::size_t context_size,
                             void (*context_cleanup)(device*), device** out) {
    if (!init || !out || init->created) return STATUS_INVALID_PARAMETER;
    auto* dev = new device;
    dev->drv = init->list->parent->drv;
    dev->callbacks = init->callbacks;
    dev->context = std::calloc(1, context_size ? context_size : 1);
    if (!dev->context) {
        delete dev;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    dev->context_cleanup = context_cleanup;
    dev->identity = std::make_unique<child_identity>(init->identity);
    init->created = dev;
    *out = dev;
    return STATUS_SUCCESS;
}

const child_identity* child_device_identity(device* child) {
    return child ? child->identity.get() : nullptr;
}

void child_list_set_disk_publisher(const disk_publisher* publisher) {
    installed_publisher.store(publisher);
}

}  // namespace qvo::kernel
