#include "platform/card/pcie_capabilities.h"

namespace qvo::card {

namespace {

void put16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
}

constexpr std::uint32_t link_speed = 2;  // 5 GT/s
constexpr std::uint32_t link_width = 8;
constexpr std::uint32_t slot_power_value = 25, slot_power_scale = 0;  // 25 W

}  // namespace

void pcie_capabilities_build(std::uint8_t* c) {
    c[0x06] |= 0x10;  // status: a capability list follows
    c[0x34] = pcie_capability_at;
    std::uint8_t* p = c + pcie_capability_at;
    p[0] = 0x10;  // PCI Express, the last capability
    p[1] = 0;
    put16(p + 2, 0x0002);  // version 2, endpoint, no slot
    put32(p + 4, slot_power_value << 18 | slot_power_scale << 26);
    put32(p + 0x0C, link_speed | link_width << 4);
    put16(p + 0x12, static_cast<std::uint16_t>(link_speed | link_width << 4));
    // Advanced error reporting, version 2, the last extended capability.
    put32(c + aer_capability_at, 0x0001 | 2u << 16);
}

bool pcie_status_byte(std::uint32_t offset) {
    const std::uint32_t device_status = pcie_capability_at + 0x0A;
    const std::uint32_t uncorrectable = aer_capability_at + 4,
                        correctable = aer_capability_at + 0x10;
    return (offset >= device_status && offset < device_status + 2) ||
           (offset >= uncorrectable && offset < uncorrectable + 4) ||
           (offset >= correctable && offset < correctable + 4);
}

}  // namespace qvo::card
