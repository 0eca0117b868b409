#include "platform/win32/cpu_identity.h"

#include <cpuid.h>
#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace qvo::win32 {

namespace {

constexpr std::uint32_t hypervisor_present_bit = 1u << 31;
constexpr std::uint32_t hypervisor_leaf = 0x40000000;

}  // namespace

cpuid_registers cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    cpuid_registers r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    const char* forced = std::getenv("QVO_HYPERVISOR");
    if (!forced || !*forced) return r;
    const bool none = std::strcmp(forced, "none") == 0;
    if (leaf == 1) {
        r.ecx = none ? (r.ecx & ~hypervisor_present_bit) : (r.ecx | hypervisor_present_bit);
    } else if (leaf == hypervisor_leaf && !none) {
        char vendor[12] = {};
        std::strncpy(vendor, forced, sizeof vendor);
        std::memcpy(&r.ebx, vendor, 4);
        std::memcpy(&r.ecx, vendor + 4, 4);
        std::memcpy(&r.edx, vendor + 8, 4);
    }
    return r;
}

cpuid_registers hypervisor_port_call(const cpuid_registers& in) {
    cpuid_registers none{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const char* fixture = std::getenv("QVO_HYPERVISOR_PORT_FIXTURE");
    if (!fixture || !*fixture) return none;
    std::ifstream file(fixture);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!file || !Json::parseFromStream(builder, file, &root, &errors) || !root.isObject())
        return none;
    const Json::Value& regs = root[std::to_string(in.ecx)];
    if (!regs.isArray() || regs.size() != 4) return none;
    return {regs[0].asUInt(), regs[1].asUInt(), regs[2].asUInt(), regs[3].asUInt()};
}

}  // namespace qvo::win32
