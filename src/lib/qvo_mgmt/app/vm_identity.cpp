#include "lib/qvo_mgmt/app/vm_identity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/win32/cpu_identity.h"
#include "platform/win32/ip_helper.h"

namespace qvo {

namespace {

constexpr std::uint32_t vmware_magic = 0x564D5868;
constexpr std::uint32_t vmware_port = 0x5658;
constexpr std::uint32_t command_get_version = 10;
constexpr std::uint32_t command_get_bios_uuid = 19;
constexpr std::size_t adapter_buffer_size = 112640;
constexpr ULONG adapter_query_flags = 0x11F;

void store_le(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

bool get_hypervisor_vendor(std::string& vendor) {
    const auto leaf1 = win32::cpuid(1, 0);
    if ((leaf1.ecx & (1u << 31)) == 0) return false;
    const auto leaf = win32::cpuid(0x40000000, 0);
    char text[12];
    std::memcpy(text, &leaf.ebx, 4);
    std::memcpy(text + 4, &leaf.ecx, 4);
    std::memcpy(text + 8, &leaf.edx, 4);
    vendor.assign(text, sizeof text);
    return true;
}

bool is_vmware_hypervisor() {
    std::string vendor;
    return get_hypervisor_vendor(vendor) && vendor == "VMwareVMware";
}

void vmware_port_call(std::uint32_t command, vmware_registers& registers) {
    const auto out = win32::hypervisor_port_call({vmware_magic, 0xFFFFFFFF, command, vmware_port});
    registers = {out.eax, out.ebx, out.ecx, out.edx};
}

int read_vmware_bios_uuid(std::array<std::uint8_t, 16>& uuid) {
    vmware_registers r{};
    vmware_port_call(command_get_bios_uuid, r);
    if (r.eax == 0 || r.eax == vmware_magic || r.eax == 0xFFFFFFFF) return -5;
    store_le(uuid.data(), r.eax);
    store_le(uuid.data() + 4, r.ebx);
    store_le(uuid.data() + 8, r.ecx);
    store_le(uuid.data() + 12, r.edx);
    return 0;
}

int get_vmware_bios_uuid(std::array<std::uint8_t, 16>& uuid) {
    if (!is_vmware_hypervisor()) return -2;
    vmware_registers r{};
    vmware_port_call(command_get_version, r);
    if (r.ebx != vmware_magic) return -2;
    return read_vmware_bios_uuid(uuid);
}

int get_lowest_mac_address(std::array<std::uint8_t, 6>& mac) {
    mac.fill(0xFF);
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[adapter_buffer_size]);
    if (!buffer) return -8;
    auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
    ULONG size = adapter_buffer_size;
    const ULONG result =
        GetAdaptersAddresses(AF_UNSPEC_FAMILY, adapter_query_flags, nullptr, adapters, &size);
    if (result != 0) return static_cast<int>(result);
    bool chosen = false;
    for (const IP_ADAPTER_ADDRESSES* a = adapters; a; a = a->Next) {
        if (a->Flags == 0 || a->IfType != IF_TYPE_ETHERNET_CSMACD ||
            a->PhysicalAddressLength != 6 || a->OperStatus == IfOperStatusNotPresent)
            continue;
        if (a->Description) {
            const std::u16string description(a->Description);
            if (description.find(u"Virtual") != std::u16string::npos) continue;
        }
        if (std::memcmp(a->PhysicalAddress, mac.data(), 6) < 0) {
            std::memcpy(mac.data(), a->PhysicalAddress, 6);
            chosen = true;
        }
    }
    return chosen ? 0 : -2;
}

std::string get_host_identity() {
    std::array<std::uint8_t, 22> record{};
    std::array<std::uint8_t, 6> mac{};
    const int found = get_lowest_mac_address(mac);
    std::memcpy(record.data(), mac.data(), 6);
    if (found == 0) {
        std::array<std::uint8_t, 16> uuid{};
        if (get_vmware_bios_uuid(uuid) == 0) std::memcpy(record.data() + 6, uuid.data(), 16);
    }
    std::string text;
    char digits[3];
    for (std::uint8_t byte : record) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

}  // namespace qvo
