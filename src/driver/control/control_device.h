// The card's control device "\\.\zdvN": its creation and removal, the
// device-control entry that turns a Windows control code into a request
// number and dispatches it, and the last-resort requests (PCI configuration
// access of the card's own function, messages of the boot-time checker).
//
// Thread safety: many requests run at once at passive level; creation and
// removal run in the power callbacks.
#pragma once

#include <cstdint>

#include "driver/card/card_device.h"

namespace qvo::driver {

qvo::kernel::NTSTATUS kqvo_control_device_create(kqvo_card_context* context);
void kqvo_control_device_remove(kqvo_card_context* context);

void kqvo_evt_io_device_control(qvo::kernel::queue* q, qvo::kernel::request* req, std::size_t output_length,
                                std::size_t input_length, std::uint32_t control_code);

// -25 for a number this handler does not know. `peer` is the requesting
// process: configuration writes are for administrators (effective uid 0).
int kqvo_last_resort_ioctl(kqvo_card_context* context, std::uint32_t number, std::uint64_t user_buffer, int peer);

// The last-resort requests: configuration space of the card's own function
// (a write only for an administrator), and the boot-time checker's messages.
int last_pci_config_read(kqvo_card_context* context, std::uint64_t user_buffer, int peer);
int last_pci_config_write(kqvo_card_context* context, std::uint64_t user_buffer, int peer);
int last_checker_message(kqvo_card_context* context, std::uint64_t user_buffer, int peer);

// A result as a completion status and byte count.
qvo::kernel::NTSTATUS control_result_status(std::int64_t result, std::uint64_t* information);

}  // namespace qvo::driver
