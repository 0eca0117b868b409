#include "driver/ctrl/pcie_caps.h"

#include "driver/ctrl/ctrl_print.h"
#include "driver/port/kqvo_io.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t config_end = 0x1000;
constexpr std::uint8_t pcie_cap_id = 0x10;
constexpr std::uint16_t aer_id = 1;
// Subsystem vendors whose platforms raise advisory and masked errors that
// are no fault of the card.
constexpr std::uint16_t filtered_vendors[] = {0x103C, 0x1590};

// A read past the configuration space, or one that fails, reads as zero.
template <typename T>
T config_get(const pcie_config& c, std::uint32_t offset) {
    T value = 0;
    if (offset + sizeof(T) > config_end || !c.read ||
        c.read(c.context, offset, &value, sizeof value))
        return 0;
    return value;
}

std::uint32_t power_mw(std::uint32_t value, std::uint32_t scale) {
    static const std::uint32_t factor[] = {1000, 100, 10, 1};
    return value * factor[scale & 3];
}

bool platform_filtered(std::uint16_t vendor) {
    for (std::uint16_t v : filtered_vendors)
        if (v == vendor) return true;
    return false;
}

int device_read(void* context, std::uint32_t offset, void* buffer, std::uint32_t length) {
    return kqvo_pci_config_rw(static_cast<qvo::kernel::device*>(context), false, buffer, offset,
                              length) != 0;
}

int device_write(void* context, std::uint32_t offset, const void* buffer, std::uint32_t length) {
    return kqvo_pci_config_rw(static_cast<qvo::kernel::device*>(context), true,
                              const_cast<void*>(buffer), offset, length) != 0;
}

}  // namespace

pcie_config pcie_config_of_device(qvo::kernel::device* device) {
    pcie_config c;
    c.context = device;
    c.read = device_read;
    c.write = device_write;
    return c;
}

int pcie_cap_find(const pcie_config& c, std::uint32_t* offset) {
    // Each capability is visited once at most: a looping list ends the walk.
    std::uint32_t at = config_get<std::uint8_t>(c, 0x34);
    for (unsigned steps = 0; at != 0 && at != 0xFF && steps < 64; ++steps) {
        if (config_get<std::uint8_t>(c, at) == pcie_cap_id) {
            *offset = at;
            return 0;
        }
        at = config_get<std::uint8_t>(c, at + 1);
    }
    return 1;
}

int pcie_aer_find(const pcie_config& c, std::uint32_t* offset) {
    std::uint32_t at = 0x100;
    for (unsigned steps = 0; at < 0xFFF && steps < 512; ++steps) {
        const auto id = config_get<std::uint16_t>(c, at);
        if (id == aer_id) {
            *offset = at;
            return 0;
        }
        if (id == 0) break;
        at = config_get<std::uint16_t>(c, at + 2) >> 4;
        if (at == 0) break;
    }
    return 1;
}

int pcie_aer_read(const pcie_config& c, std::uint32_t offset, pcie_aer* out) {
    if (offset >= config_end) return 1;
    out->id = config_get<std::uint16_t>(c, offset);
    out->next = static_cast<std::uint16_t>(config_get<std::uint16_t>(c, offset + 2) >> 4);
    out->uncorrectable_status = config_get<std::uint32_t>(c, offset + 4);
    out->uncorrectable_mask = config_get<std::uint32_t>(c, offset + 8);
    out->uncorrectable_severity = config_get<std::uint32_t>(c, offset + 0x0C);
    out->correctable_status = config_get<std::uint32_t>(c, offset + 0x10);
    out->correctable_mask = config_get<std::uint32_t>(c, offset + 0x14);
    return 0;
}

int pcie_errors_clear(const pcie_config& c) {
    std::uint32_t cap = 0;
    if (pcie_cap_find(c, &cap) != 0) return 0;
    const auto status = config_get<std::uint16_t>(c, cap + 0x0A);
    const std::uint32_t errors = status & 0xF;
    if (!errors) return 0;
    if (errors & (pcie_status_non_fatal | pcie_status_fatal))
        ctrl_print(ctrl_info, "%02x:%02x.%02x: Clearing PCIe errors (0x%x)\n", c.bus, c.device,
                   c.function, errors);
    // Write one to clear: every set bit goes.
    return c.write ? c.write(c.context, cap + 0x0A, &status, sizeof status) : 0;
}

int pcie_caps_read(const pcie_config& c, pcie_info* out) {
    *out = {};
    std::uint32_t cap = 0;
    if (pcie_cap_find(c, &cap) != 0) {
        ctrl_print(ctrl_info, "%02x:%02x.%02x: Cannot read PCIe capabilities for device\n", c.bus,
                   c.device, c.function);
        return 1;
    }
    out->device_status = config_get<std::uint16_t>(c, cap + 0x0A) & 0xF;
    const auto link_caps = config_get<std::uint32_t>(c, cap + 0x0C);
    const auto link_status = config_get<std::uint16_t>(c, cap + 0x12);
    out->max_link_speed = link_caps & 0xF;
    out->max_link_width = (link_caps >> 4) & 0x3F;
    out->link_speed = link_status & 0xF;
    out->link_width = (link_status >> 4) & 0x3F;
    const bool slot = (config_get<std::uint16_t>(c, cap + 2) >> 8) & 1;
    if (slot) {
        const auto s = config_get<std::uint32_t>(c, cap + 0x14);
        out->slot_power_mw = power_mw((s >> 7) & 0xFF, (s >> 15) & 3);
    } else {
        const auto d = config_get<std::uint32_t>(c, cap + 4);
        out->slot_power_mw = power_mw((d >> 18) & 0xFF, (d >> 26) & 3);
    }
    return 0;
}

int pcie_error_status(const pcie_config& c, std::uint32_t* out) {
    *out = 0;
    std::uint32_t cap = 0;
    if (pcie_cap_find(c, &cap) != 0) return 1;
    std::uint32_t s = config_get<std::uint16_t>(c, cap + 0x0A) & 0xF;
    std::uint32_t aer_at = 0;
    pcie_aer aer{};
    if (platform_filtered(c.subsystem_vendor_id) && pcie_aer_find(c, &aer_at) == 0 &&
        pcie_aer_read(c, aer_at, &aer) == 0) {
        // An advisory non-fatal error is reported as correctable.
        if ((s & pcie_status_correctable) && (aer.correctable_status >> 13 & 1))
            s &= ~pcie_status_correctable;
        // A masked unsupported request alone is the platform's probing.
        const bool unsupported = s & pcie_status_unsupported;
        const bool serious = s & (pcie_status_fatal | pcie_status_non_fatal);
        if (unsupported && serious && aer.uncorrectable_status == (1u << 20) &&
            (aer.uncorrectable_mask >> 20 & 1))
            s &= ~(pcie_status_non_fatal | pcie_status_fatal | pcie_status_unsupported);
    }
    *out = s;
    return 0;
}

}  // namespace qvo::driver
