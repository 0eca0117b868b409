// Driver, device, register window, interrupt, queue and request objects.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/dma_map.h"
#include "platform/kernel/control_server.h"
#include "platform/kernel/cpu.h"
#include "platform/kernel/framework_internal.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"

namespace qvo::kernel {

// ---- Driver object -------------------------------------------------------

NTSTATUS driver_create(void* object, const std::string& registry_path, const driver_config& config,
                       driver** out) {
    if (!object || !config.device_add || !out) return STATUS_INVALID_PARAMETER;
    auto* obj = static_cast<driver_object*>(object);
    if (obj->created) return STATUS_OBJECT_NAME_COLLISION;
    auto* drv = new driver;
    drv->object = obj;
    drv->registry_path = registry_path;
    drv->config = config;
    obj->created = drv;
    *out = drv;
    return STATUS_SUCCESS;
}

const std::string& driver_registry_path(const driver* drv) { return drv->registry_path; }

device* driver_first_device(driver* drv) {
    std::lock_guard lock(drv->devices_mutex);
    return drv->devices.empty() ? nullptr : drv->devices.front();
}

// ---- Devices -------------------------------------------------------------

void device_init_set_pnp_power_callbacks(device_init* init, const pnp_power_callbacks& callbacks) {
    init->callbacks = callbacks;
}

NTSTATUS device_create(device_init* init, std::size_t context_size, void (*context_cleanup)(device*),
                       device** out) {
    if (!init || !out) return STATUS_INVALID_PARAMETER;
    if (init->created) return STATUS_OBJECT_NAME_COLLISION;
    void* context = nullptr;
    if (context_size) {
        context = std::calloc(1, context_size);
        if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* dev = new device;
    dev->drv = init->drv;
    dev->function = init->function;
    dev->bars = init->bars;
    dev->callbacks = init->callbacks;
    dev->context = context;
    dev->context_cleanup = context_cleanup;
    init->created = dev;
    if (dev->drv) {
        std::lock_guard lock(dev->drv->devices_mutex);
        dev->drv->devices.push_back(dev);
    }
    *out = dev;
    return STATUS_SUCCESS;
}

void* device_context(device* dev) { return dev->context; }
driver* device_driver(device* dev) { return dev->drv; }
sim_pci_function* device_pci_function(device* dev) { return dev->function.get(); }

pci_location device_pci_location(device* dev) {
    pci_location loc;
    if (!dev->function) return loc;
    unsigned domain = 0, bus = 0, slot = 0, function = 0;
    if (std::sscanf(dev->function->location().c_str(), "%x:%x:%x.%x", &domain, &bus, &slot,
                    &function) == 4) {
        loc.domain = static_cast<std::uint16_t>(domain);
        loc.bus = static_cast<std::uint8_t>(bus);
        loc.device = static_cast<std::uint8_t>(slot);
        loc.function = static_cast<std::uint8_t>(function);
    }
    return loc;
}

std::string device_hardware_id(device* dev) {
    std::uint8_t space[0x30] = {};
    if (!dev->function) return {};
    dev->function->config_read(0, space, sizeof space);
    auto u16 = [&](int at) { return static_cast<unsigned>(space[at] | space[at + 1] << 8); };
    char text[80];
    std::snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", u16(0),
                  u16(2), u16(0x2E), u16(0x2C), static_cast<unsigned>(space[8]));
    return text;
}

NTSTATUS device_pci_config(device* dev, bool write, std::uint32_t offset, void* buffer,
                           std::uint32_t length, std::uint32_t* transferred) {
    if (transferred) *transferred = 0;
    if (!dev || !dev->function) return STATUS_NO_SUCH_DEVICE;
    if (!buffer || offset > 4096 || length > 4096 - offset) return STATUS_INVALID_PARAMETER;
    const std::uint32_t moved = write ? dev->function->config_write(offset, buffer, length)
                                      : dev->function->config_read(offset, buffer, length);
    if (transferred) *transferred = moved;
    return STATUS_SUCCESS;
}

void device_delete(device* dev) {
    if (dev->children) child_list_delete(dev->children);
    std::map<std::string, std::unique_ptr<control_server>> links;
    {
        std::lock_guard lock(dev->links_mutex);
        links.swap(dev->links);
    }
    if (dev->control_queue) {
        std::lock_guard lock(dev->control_queue->mutex);
        dev->control_queue->gone = true;
        dev->control_queue->cv.notify_all();
    }
    links.clear();  // each server waits for its requests in progress
    work_items_flush();
    if (dev->drv) {
        std::lock_guard lock(dev->drv->devices_mutex);
        std::erase(dev->drv->devices, dev);
    }
    if (dev->context_cleanup) dev->context_cleanup(dev);
    for (auto& irq : dev->interrupts) std::free(irq->context);
    std::free(dev->context);
    delete dev;
}

void device_work_item_queue(device* dev, std::function<void()> work) {
    (void)dev;  // device_delete flushes every work item
    work_item_queue(std::move(work));
}

// ---- Register windows ------------------------------------------------------

register_window* mmio_map(device* dev, std::uint64_t physical, std::uint64_t length) {
    if (!dev || !dev->function || length == 0) return nullptr;
    for (unsigned bar = 0; bar < dev->bars.size(); ++bar) {
        const auto& r = dev->bars[bar];
        if (r.length && physical >= r.physical && length <= r.length &&
            physical - r.physical <= r.length - length)
            return new register_window{dev->function.get(), bar, physical - r.physical, length};
    }
    return nullptr;
}

void mmio_unmap(register_window* window) { delete window; }
std::uint64_t mmio_length(const register_window* window) { return window->length; }

std::uint32_t mmio_read32(register_window* w, std::uint64_t offset) {
    return w->function->read32(w->bar, w->base + offset);
}
void mmio_write32(register_window* w, std::uint64_t offset, std::uint32_t value) {
    w->function->write32(w->bar, w->base + offset, value);
}
std::uint64_t mmio_read64(register_window* w, std::uint64_t offset) {
    return w->function->read64(w->bar, w->base + offset);
}
void mmio_write64(register_window* w, std::uint64_t offset, std::uint64_t value) {
    w->function->write64(w->bar, w->base + offset, value);
}

// ---- Interrupts --------------------------------------------------------------

NTSTATUS interrupt_create(device* dev, const interrupt_config& config, interrupt** out) {
    if (!dev || !config.isr || !out) return STATUS_INVALID_PARAMETER;
    void* context = nullptr;
    if (config.context_size) {
        context = std::calloc(1, config.context_size);
        if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto irq = std::make_unique<interrupt>();
    irq->dev = dev;
    irq->config = config;
    irq->context = context;
    irq->index = static_cast<unsigned>(dev->interrupts.size());
    irq->target = irq->index % active_processor_count();
    *out = irq.get();
    dev->interrupts.push_back(std::move(irq));
    return STATUS_SUCCESS;
}

void* interrupt_context(interrupt* irq) { return irq->context; }
device* interrupt_device(interrupt* irq) { return irq->dev; }
unsigned interrupt_index(const interrupt* irq) { return irq->index; }
void interrupt_set_target_processor(interrupt* irq, unsigned processor) {
    irq->target = processor % active_processor_count();
}

bool interrupt_queue_dpc(interrupt* irq) {
    if (!irq->config.dpc || irq->dpc_queued.exchange(true)) return false;
    queue_dpc(irq->target, [irq] {
        irq->dpc_queued.store(false);
        irq->config.dpc(irq, irq->dev);
    });
    return true;
}

// ---- Queues and requests -------------------------------------------------------

NTSTATUS queue_create(device* dev, const queue_config& config, queue** out) {
    if (!dev || !config.io_device_control || !out) return STATUS_INVALID_PARAMETER;
    if (dev->control_queue) return STATUS_OBJECT_NAME_COLLISION;
    dev->control_queue = std::make_unique<queue>();
    dev->control_queue->dev = dev;
    dev->control_queue->config = config;
    *out = dev->control_queue.get();
    return STATUS_SUCCESS;
}

device* queue_device(queue* q) { return q->dev; }

void queue_start(queue* q) {
    std::lock_guard lock(q->mutex);
    q->started = true;
    q->cv.notify_all();
}

void queue_stop(queue* q) {
    std::lock_guard lock(q->mutex);
    q->started = false;
}

user_buffers request_user_buffers(const request* req) { return req->buffers; }
int request_peer_pid(const request* req) { return req->peer_pid; }

void request_complete(request* req, NTSTATUS status, std::uint64_t information) {
    {
        std::lock_guard lock(req->mutex);
        if (req->completed) {
            std::fprintf(stderr, "request_complete: request %p completed twice\n", static_cast<void*>(req));
            std::abort();
        }
        req->status = status;
        req->information = information;
        req->completed = true;
        req->cv.notify_all();
    }
    if (req->done) disk_request_completed(req);
}

bool queue_wait_started(queue* q, std::size_t* counter) {
    std::unique_lock lock(q->mutex);
    q->cv.wait(lock, [&] { return q->started || q->gone; });
    if (q->gone) return false;
    if (counter) ++*counter;
    return true;
}

void dispatch_device_control(device* dev, request* req) {
    queue* q = dev->control_queue.get();
    if (!q) {
        request_complete(req, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    if (!queue_wait_started(q, nullptr)) {
        request_complete(req, STATUS_NO_SUCH_DEVICE, 0);
        return;
    }
    q->config.io_device_control(q, req, req->buffers.output_length, req->buffers.input_length,
                                req->control_code);
    std::unique_lock lock(req->mutex);
    req->cv.wait(lock, [&] { return req->completed; });
}

// ---- DMA -------------------------------------------------------------------------

void* dma_common_buffer_alloc(std::size_t length, std::uint64_t* bus_address) {
    void* buffer = pool_alloc(length < 4096 ? 4096 : length, pool_tag("dma4"));
    if (!buffer) return nullptr;
    std::memset(buffer, 0, length);
    const std::uint64_t bus = dma_map(buffer, pool_block_size(buffer));
    if (bus_address) *bus_address = bus;
    return buffer;
}

void dma_common_buffer_free(void* buffer) {
    if (buffer) dma_unmap(dma_bus_address(buffer), pool_block_size(buffer));
    pool_free(buffer);
}

}  // namespace qvo::kernel
