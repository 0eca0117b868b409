// The driver framework of the kernel stand-in: the driver object, devices
// with their power callbacks, hardware resources and register windows,
// interrupts, device-control queues and requests, symbolic links, and DMA.
//
// Objects are plain records behind opaque pointers; callbacks are plain
// function pointers filled by member name. The driver host (host.h) runs the
// power sequence: device add, prepare hardware, D0 entry, interrupts
// connected, D0 entry after interrupts; and on the way down D0 exit before
// interrupts, interrupts disconnected, D0 exit, release hardware, removal.
//
// A symbolic link "\\DosDevices\\NAME" publishes the device as the Unix socket
// <device folder>/NAME (control_server.h). Each connection is one open handle
// of one peer process, checked with SO_PEERCRED (root or the host's own user);
// its requests reach the device's device-control queue. Queues dispatch in
// parallel: each connection's request runs on that connection's thread, at
// passive level, with the peer as the "current process" for user copies
// (user_copy.h).
//
// Thread safety: creation and deletion run on the host's thread during the
// power sequence; requests, interrupts and DPCs arrive on their own threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/sim_pci.h"

namespace qvo::kernel {

struct driver;
struct device;
struct device_init;
struct queue;
struct request;
struct interrupt;

// ---- Driver object -------------------------------------------------------

struct driver_config {
    // Called once per card, on the host's thread. Returns the device's status;
    // a failure leaves the card without a driver.
    NTSTATUS (*device_add)(driver* drv, device_init* init) = nullptr;
    // Called once at unload, after every card was removed.
    void (*unload)(driver* drv) = nullptr;
};

// Called by the driver's entry with the object and path the host handed it.
// STATUS_INVALID_PARAMETER for a null object or a missing device_add.
NTSTATUS driver_create(void* driver_object, const std::string& registry_path,
                       const driver_config& config, driver** out);
const std::string& driver_registry_path(const driver* drv);
// The driver's first device (in creation order), or nullptr when it has none.
device* driver_first_device(driver* drv);

// ---- Devices and power ---------------------------------------------------

enum class power_state { d0 = 1, d1 = 2, d2 = 3, d3 = 4, d3_final = 5 };

// A translated memory resource: one BAR of the card at a bus address.
struct memory_resource {
    std::uint64_t physical = 0;
    std::uint64_t length = 0;
};
struct resource_list {
    std::vector<memory_resource> memory;
    unsigned message_interrupts = 0;  // message-signalled vectors offered
};

// Every member may be null (the step then succeeds). All run at passive level
// on the host's thread.
struct pnp_power_callbacks {
    NTSTATUS (*prepare_hardware)(device* dev, const resource_list& resources) = nullptr;
    NTSTATUS (*release_hardware)(device* dev) = nullptr;
    NTSTATUS (*d0_entry)(device* dev, power_state previous) = nullptr;
    NTSTATUS (*d0_entry_post_interrupts)(device* dev, power_state previous) = nullptr;
    NTSTATUS (*d0_exit_pre_interrupts)(device* dev, power_state target) = nullptr;
    NTSTATUS (*d0_exit)(device* dev, power_state target) = nullptr;
};

void device_init_set_pnp_power_callbacks(device_init* init, const pnp_power_callbacks& callbacks);

// Creates the device with a zeroed context of `context_size` bytes;
// `context_cleanup` (may be null) runs when the device is deleted.
NTSTATUS device_create(device_init* init, std::size_t context_size, void (*context_cleanup)(device*),
                       device** out);
void* device_context(device* dev);
driver* device_driver(device* dev);
sim_pci_function* device_pci_function(device* dev);

// The PCI location read from the bus ("dddd:bb:dd.f").
struct pci_location {
    std::uint16_t domain = 0;
    std::uint8_t bus = 0;
    std::uint8_t device = 0;
    std::uint8_t function = 0;
};
pci_location device_pci_location(device* dev);
// The hardware id the platform's PCI bus reports, built from configuration
// space: "PCI\\VEN_vvvv&DEV_dddd&SUBSYS_ssssvvvv&REV_rr" (upper-case hex).
std::string device_hardware_id(device* dev);
// Configuration space access through the bus: STATUS_SUCCESS with the bytes
// moved in `*transferred` (may be null), STATUS_INVALID_PARAMETER for a range
// past 4096 bytes, STATUS_NO_SUCH_DEVICE without a PCI function.
NTSTATUS device_pci_config(device* dev, bool write, std::uint32_t offset, void* buffer,
                           std::uint32_t length, std::uint32_t* transferred);

// ---- Register windows (mapped BARs) ----------------------------------------

struct register_window;
// Maps the BAR whose bus address range holds [physical, physical + length);
// nullptr when no BAR of the device does.
register_window* mmio_map(device* dev, std::uint64_t physical, std::uint64_t length);
void mmio_unmap(register_window* window);
std::uint64_t mmio_length(const register_window* window);
// Accesses at byte offsets inside the window; the card sees single accesses
// with full barriers.
std::uint32_t mmio_read32(register_window* window, std::uint64_t offset);
void mmio_write32(register_window* window, std::uint64_t offset, std::uint32_t value);
std::uint64_t mmio_read64(register_window* window, std::uint64_t offset);
void mmio_write64(register_window* window, std::uint64_t offset, std::uint64_t value);

// ---- Interrupts and DPCs -----------------------------------------------------

struct interrupt_config {
    // Runs on the card's interrupt thread at device level; returns whether
    // the interrupt was the device's. REQUIRES: does not block.
    bool (*isr)(interrupt* irq, unsigned message_id) = nullptr;
    // Runs on a virtual CPU at dispatch level after interrupt_queue_dpc.
    void (*dpc)(interrupt* irq, device* dev) = nullptr;
    std::size_t context_size = 0;  // zeroed context
};
// Interrupts are numbered in creation order; vector v of the card reaches the
// interrupt v modulo the count. Created at device add, connected by the host.
NTSTATUS interrupt_create(device* dev, const interrupt_config& config, interrupt** out);
void* interrupt_context(interrupt* irq);
device* interrupt_device(interrupt* irq);
unsigned interrupt_index(const interrupt* irq);
// Targets the interrupt's DPC at a virtual CPU (default: the index modulo the
// CPU count).
void interrupt_set_target_processor(interrupt* irq, unsigned processor);
// Queues the interrupt's DPC once: a DPC already queued and not yet started
// is not queued again. Returns whether it was queued.
bool interrupt_queue_dpc(interrupt* irq);

// Queues `work` as a work item parented by `dev`: it runs at passive level on a
// system worker, and deleting the device waits for it.
void device_work_item_queue(device* dev, std::function<void()> work);

// ---- Device-control queues and requests --------------------------------------

struct queue_config {
    // The device-control callback (passive level, many at once). The driver
    // must complete the request exactly once, here or later, from any thread.
    void (*io_device_control)(queue* q, request* req, std::size_t output_length,
                              std::size_t input_length, std::uint32_t control_code) = nullptr;
    // Internal device control (SCSI request blocks from the disk stack,
    // disk_request.h); may be null for queues that take none.
    void (*io_internal_device_control)(queue* q, request* req, std::size_t output_length,
                                       std::size_t input_length, std::uint32_t control_code) = nullptr;
};
// The device's device-control queue; created started. One per device.
NTSTATUS queue_create(device* dev, const queue_config& config, queue** out);
device* queue_device(queue* q);
// A stopped queue holds new requests until it is started again or the device
// goes away (they then complete with STATUS_NO_SUCH_DEVICE).
void queue_start(queue* q);
void queue_stop(queue* q);

// The caller's buffers, as addresses in the caller's process, and the lengths
// the caller passed. Method neither: the stand-in copies nothing; the driver
// reaches them through user copies (user_copy.h), on the dispatching thread.
struct user_buffers {
    std::uint64_t input = 0;
    std::size_t input_length = 0;
    std::uint64_t output = 0;
    std::size_t output_length = 0;
};
user_buffers request_user_buffers(const request* req);
int request_peer_pid(const request* req);
// Completes the request; `information` is the byte count the caller gets back.
void request_complete(request* req, NTSTATUS status, std::uint64_t information);

// ---- Symbolic links --------------------------------------------------------------

// "\\DosDevices\\NAME" (NAME of letters, digits and '_', at most 32): publishes
// the device as the socket <device folder>/NAME. STATUS_OBJECT_NAME_INVALID for
// another form, STATUS_OBJECT_NAME_COLLISION when a live host serves the name,
// STATUS_INSUFFICIENT_RESOURCES when the socket cannot be made.
NTSTATUS symbolic_link_create(device* dev, const std::string& link_name);
// Removes the link: no new connections; open connections are closed once
// their request in progress (if any) completes. Returns when all are gone.
void symbolic_link_delete(device* dev, const std::string& link_name);

// ---- DMA --------------------------------------------------------------------------

// Identity mapping: the bus address of host memory is its address. A card
// reaches only memory the driver has mapped (dma_map.h).
inline std::uint64_t dma_bus_address(const void* host) { return reinterpret_cast<std::uintptr_t>(host); }
// A zeroed, page-aligned buffer the card may read and write, mapped for DMA
// until it is freed; nullptr when memory is short.
void* dma_common_buffer_alloc(std::size_t length, std::uint64_t* bus_address);
void dma_common_buffer_free(void* buffer);

}  // namespace qvo::kernel
