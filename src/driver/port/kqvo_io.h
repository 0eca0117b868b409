// User copies and PCI configuration access of the porting layer.
//
// User copies move bytes between driver memory and the memory of the process
// whose request is being served on this thread; every user buffer is touched
// only through them, and a failed copy is reported by the callers as -14.
#pragma once

#include <cstdint>

#include "platform/kernel/framework.h"

// 0 on success; `length` when any byte could not be read (or written).
std::uint32_t kqvo_copy_from_user(void* kernel_buffer, const void* user_buffer, std::uint32_t length);
std::uint32_t kqvo_copy_to_user(void* user_buffer, const void* kernel_buffer, std::uint32_t length);

// Reads or writes configuration space through the bus: 0, or the failure
// status (STATUS_INSUFFICIENT_RESOURCES when the request cannot be built).
qvo::kernel::NTSTATUS kqvo_pci_config_rw(qvo::kernel::device* port_device, bool write, void* buffer,
                                         std::uint32_t offset, std::uint32_t length);
// Writes a 16-bit value: 0; -22 for an offset above 4095, a value of 0 or no
// device; else the status as an errno.
int kqvo_pci_write_word(qvo::kernel::device* port_device, std::uint32_t offset, std::uint16_t value);
