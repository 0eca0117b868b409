// The host identity of a virtual machine, and the hypervisor test. Inside a
// virtual machine the agent names its host by the lowest hardware address
// among its physical Ethernet adapters (bytes 0-5) followed, under VMware,
// by the machine's BIOS UUID from the hypervisor's guest port (bytes 6-21),
// written as 44 lower-case hexadecimal digits.
//
// Stateless; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qvo {

// False when the processor reports no hypervisor; otherwise `vendor` becomes
// the 12-byte signature of CPUID leaf 0x40000000.
bool get_hypervisor_vendor(std::string& vendor);
bool is_vmware_hypervisor();

struct vmware_registers {
    std::uint32_t eax, ebx, ecx, edx;
};
// One call of the guest port with `command` in ECX.
void vmware_port_call(std::uint32_t command, vmware_registers& registers);

// 0, or -5 when the hypervisor gave no UUID (output untouched).
int read_vmware_bios_uuid(std::array<std::uint8_t, 16>& uuid);
// 0, -2 when not a VMware guest, else read_vmware_bios_uuid's result.
int get_vmware_bios_uuid(std::array<std::uint8_t, 16>& uuid);
// 0 when a qualifying adapter was found, -2 when none, -8 without memory,
// else the adapter query's error. The output starts as six 0xFF bytes.
int get_lowest_mac_address(std::array<std::uint8_t, 6>& mac);

// The 44-digit identity text.
std::string get_host_identity();
inline std::string vm_host_uuid() {
    return get_host_identity();
}

}  // namespace qvo
