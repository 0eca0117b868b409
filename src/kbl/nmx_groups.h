// Helpers shared by the device group loaders.
#pragma once

#include <cstdint>
#include <string>

namespace kbl {

// Where a device sits on its board, from the board's layout code; false when
// the layout names no position.
bool location_in_adapter_text(std::uint32_t layout, std::int32_t position, std::string* text);
// "bb:dd.f" in lower-case hexadecimal.
std::string pci_address_text(std::uint8_t bus, std::uint8_t device, std::uint8_t function);
// The FPGA system monitor's raw readings: top 10 bits carry the value.
float monitor_temperature(std::uint16_t raw);
float monitor_voltage(std::uint16_t raw);
// The library's own build version text.
const char* library_build_version();

}  // namespace kbl
