// One card as a framework device: its context, the device-add callback,
// hardware and power callbacks and interrupts. D0 entry brings the
// controller up (ctrl_configure), the entry after interrupts starts it and
// creates the control device; the way down to D3 removes the control device
// and releases the controller. Other power targets leave the card running.
//
// Thread safety: the power callbacks run one at a time on the host's thread;
// control requests read the context's control record while the device is in
// D0 (the queue is stopped before the record goes away).
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/control/control_ioctl.h"
#include "driver/ctrl/ctrl_bringup.h"
#include "platform/kernel/child_list.h"
#include "platform/kernel/framework.h"

namespace qvo::driver {

struct kqvo_port_device {
    std::uint16_t vendor_id = 0;
    std::uint16_t device_id = 0;
    std::uint16_t domain = 0;
    std::uint8_t bus = 0;
    std::uint16_t device = 0;
    std::uint16_t function = 0;
    char location[32] = {};  // "(bus,ui)": the card's name before it has a number
    std::uint8_t ui_number = 0;
    std::uint16_t subsystem_vendor_id = 0x1C2F;
    std::uint16_t subsystem_id = 0x1010;
};

struct kqvo_card_context {
    qvo::kernel::device* device = nullptr;
    qvo::kernel::queue* control_queue = nullptr;
    std::uint32_t card_number = 0;
    // The card number the device holds from device add until it is deleted.
    card_number_registry* numbers = nullptr;
    qvo::kernel::register_window* bar = nullptr;
    std::uint64_t bar_physical = 0;
    std::uint64_t bar_length = 0;
    unsigned message_interrupts = 0;
    unsigned interrupt_count = 0;
    kqvo_port_device port;
    ctrl_record* ctrl = nullptr;
    bool control_live = false;  // the control device exists
    card_control control;
    std::atomic<bool> attached{false};  // set by concurrent control requests
    // The disks of the card's units (driver/disk/), and the sector size
    // they report: WIN_BLOCK_SIZE when a power of two of at least 512, else 0.
    qvo::kernel::child_list* children = nullptr;
    std::uint32_t sector_size = 0;
};

// True once: the first card added since load prints the driver's banner.
bool kqvo_banner_pending_take();
// Fills the port device's PCI identity from the bus.
void GetQvoPciInfo(kqvo_card_context* context, qvo::kernel::device* dev);
kqvo_card_context* kqvo_card_context_of(qvo::kernel::device* dev);

}  // namespace qvo::driver

// The framework's card-add callback that driver entry registers.
qvo::kernel::NTSTATUS kqvo_evt_device_add(qvo::kernel::driver* drv, qvo::kernel::device_init* init);
