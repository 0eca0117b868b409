// The card's own PCI Express capability structures in its configuration
// space: latched device errors cleared before the controller is configured,
// the link's speed and width and the slot power limit, and the device error
// status with the advisory and masked errors of some server platforms
// filtered out.
//
// Layouts (offsets in configuration space, little-endian):
//   0x34 capability pointer; a capability is {u8 id, u8 next}; the PCI
//        Express capability has id 0x10: +2 capabilities (bit 8 slot
//        implemented), +4 device capabilities (captured slot power value
//        bits 18-25, scale 26-27), +0x0A device status (bits 0-3:
//        correctable, non-fatal, fatal, unsupported request; write 1 to
//        clear), +0x0C link capabilities (speed bits 0-3, width 4-9), +0x12
//        link status (same bits), +0x14 slot capabilities (power value bits
//        7-14, scale 15-16). Power scale 0..3 multiplies by 1000, 100, 10, 1
//        giving milliwatts.
//   0x100 extended capabilities: u32 header {id bits 0-15, next bits
//        20-31}; advanced error reporting has id 1: +4 uncorrectable status,
//        +8 its mask, +0x0C its severity, +0x10 correctable status, +0x14
//        its mask.
// Nothing above offset 0xFFF is read.
//
// Thread safety: each call reads configuration space through the accessor
// and keeps no state.
#pragma once

#include <cstdint>

namespace qvo::kernel {
struct device;
}

namespace qvo::driver {

// Where a card's configuration space is read and written, and who it is.
struct pcie_config {
    void* context = nullptr;
    // 0, or nonzero when the access failed.
    int (*read)(void* context, std::uint32_t offset, void* buffer, std::uint32_t length) = nullptr;
    int (*write)(void* context, std::uint32_t offset, const void* buffer,
                 std::uint32_t length) = nullptr;
    std::uint8_t bus = 0, device = 0, function = 0;
    std::uint16_t subsystem_vendor_id = 0;
};

// Access through the bus to a framework device's configuration space; the
// identity fields are the caller's to fill.
pcie_config pcie_config_of_device(qvo::kernel::device* device);

// Device status bits.
inline constexpr std::uint32_t pcie_status_correctable = 0x1;
inline constexpr std::uint32_t pcie_status_non_fatal = 0x2;
inline constexpr std::uint32_t pcie_status_fatal = 0x4;
inline constexpr std::uint32_t pcie_status_unsupported = 0x8;

// What the link request reports.
struct pcie_info {
    std::uint32_t device_status;  // bits 0-3
    std::uint32_t max_link_speed;
    std::uint32_t max_link_width;
    std::uint32_t link_speed;
    std::uint32_t link_width;
    std::uint32_t slot_power_mw;
};

// The advanced error reporting registers: id, next offset, then
// uncorrectable status, mask and severity, correctable status and mask.
struct pcie_aer {
    std::uint16_t id;
    std::uint16_t next;
    std::uint32_t uncorrectable_status, uncorrectable_mask, uncorrectable_severity;
    std::uint32_t correctable_status, correctable_mask;
};

// 0 with the capability's offset, or 1 when the card has none.
int pcie_cap_find(const pcie_config& c, std::uint32_t* offset);
int pcie_aer_find(const pcie_config& c, std::uint32_t* offset);
int pcie_aer_read(const pcie_config& c, std::uint32_t offset, pcie_aer* out);

// Clears the latched device errors (logged when non-fatal or fatal ones
// were set): 0, or the configuration write's result.
int pcie_errors_clear(const pcie_config& c);
// 0, or 1 (logged) when the card has no PCI Express capability.
int pcie_caps_read(const pcie_config& c, pcie_info* out);
// Device status bits 0-3 after the platform filter: 0, or 1 without the
// capability.
int pcie_error_status(const pcie_config& c, std::uint32_t* out);

}  // namespace qvo::driver
