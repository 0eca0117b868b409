// Register window, NOR reads and the hardware semaphore.
#include "kbl/nor_window.h"

#include "kbl/control_device.h"

namespace kbl {
namespace {
constexpr std::uint32_t reg_nor_data = nor_data_register;
constexpr std::uint32_t reg_nor_address = nor_address_register;
constexpr std::uint32_t reg_nor_control = nor_control_register;
constexpr std::uint32_t reg_sema_owner = 0x10D8;
constexpr std::uint32_t reg_sema_lease = 0x10DC;
constexpr std::uint32_t reg_sema_present = 0x10E0;
}  // namespace

std::uint32_t window_read(const nor_window& w, std::uint32_t offset) {
    return read_register(w.register_base + offset, w.handle);
}

void window_write(const nor_window& w, std::uint32_t offset, std::uint32_t value) {
    write_register(value, w.register_base + offset, w.handle);
}

void nor_read_words(const nor_window& w, std::uint32_t address, std::uint8_t* out, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; i += 2) {
        window_write(w, reg_nor_address, (address + i) >> 1);
        // The strobe gives the flash time to present the word.
        for (int strobe = 0; strobe < 9; ++strobe) window_write(w, reg_nor_control, 5);
        const std::uint32_t value = window_read(w, reg_nor_data);
        window_write(w, reg_nor_control, 1);
        const auto word = static_cast<std::uint16_t>(value >> 16);
        out[i] = static_cast<std::uint8_t>(word);
        if (i + 1 < length) out[i + 1] = static_cast<std::uint8_t>(word >> 8);
    }
}

void nor_clear_address_window(const nor_window& w) {
    window_write(w, reg_nor_address, 0);
    window_write(w, reg_nor_control, 0);
}

int take_hw_semaphore(const nor_window& w, std::uint32_t owner, std::uint32_t lease) {
    window_write(w, reg_sema_owner, owner);
    if (window_read(w, reg_sema_owner) == owner) window_write(w, reg_sema_lease, lease ? lease : default_hw_lease);
    return window_read(w, reg_sema_owner) == owner ? 0 : 1;
}

void release_hw_semaphore(const nor_window& w, std::uint32_t owner) {
    if (window_read(w, reg_sema_owner) == owner) window_write(w, reg_sema_owner, 0);
}

bool has_hw_semaphore(const nor_window& w) { return window_read(w, reg_sema_present) != 0xCAFECAFE; }

}  // namespace kbl
