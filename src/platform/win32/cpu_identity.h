// What a program learns about the machine it runs in from the processor: the
// CPUID instruction, and the guest I/O port of one hypervisor family.
//
// cpuid executes the real instruction, except that the setting
// QVO_HYPERVISOR (environment) overrides the hypervisor's answer: "none"
// clears the hypervisor-present bit of leaf 1, any other text becomes the
// 12-byte vendor signature of leaf 0x40000000 (cut or padded with zeros).
//
// hypervisor_port_call never executes an "in" instruction: it answers "no
// backdoor" (all four registers 0xFFFFFFFF) unless QVO_HYPERVISOR_PORT_FIXTURE
// names a JSON file mapping commands to registers, {"10": [eax, ebx, ecx,
// edx], "19": [...]}.
//
// Thread-safe.
#pragma once

#include <cstdint>

namespace qvo::win32 {

struct cpuid_registers {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

cpuid_registers cpuid(std::uint32_t leaf, std::uint32_t subleaf);

// One call of the hypervisor's guest port: the registers as loaded (ECX the
// command) in, the registers the port left out.
cpuid_registers hypervisor_port_call(const cpuid_registers& in);

}  // namespace qvo::win32
