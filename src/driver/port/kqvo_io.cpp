#include "driver/port/kqvo_io.h"

#include <cerrno>

#include "driver/port/kqvo_errno.h"
#include "platform/kernel/user_copy.h"

std::uint32_t kqvo_copy_from_user(void* kernel_buffer, const void* user_buffer, std::uint32_t length) {
    return qvo::kernel::user_copy_from(kernel_buffer, reinterpret_cast<std::uintptr_t>(user_buffer), length) == 0
               ? 0
               : length;
}

std::uint32_t kqvo_copy_to_user(void* user_buffer, const void* kernel_buffer, std::uint32_t length) {
    return qvo::kernel::user_copy_to(reinterpret_cast<std::uintptr_t>(user_buffer), kernel_buffer, length) == 0
               ? 0
               : length;
}

qvo::kernel::NTSTATUS kqvo_pci_config_rw(qvo::kernel::device* port_device, bool write, void* buffer,
                                         std::uint32_t offset, std::uint32_t length) {
    if (!port_device) return qvo::kernel::STATUS_INSUFFICIENT_RESOURCES;
    const auto status = qvo::kernel::device_pci_config(port_device, write, offset, buffer, length, nullptr);
    return qvo::kernel::nt_success(status) ? 0 : status;
}

int kqvo_pci_write_word(qvo::kernel::device* port_device, std::uint32_t offset, std::uint16_t value) {
    if (offset > 4095 || value == 0 || !port_device) return -EINVAL;
    return kqvo_ntstatus_to_errno(kqvo_pci_config_rw(port_device, true, &value, offset, sizeof value));
}
