#include "platform/kernel/mdl.h"

namespace qvo::kernel {

mdl mdl_describe(const void* buffer, std::uint32_t length) {
    constexpr std::uintptr_t page = 4096;
    mdl m;
    const auto address = reinterpret_cast<std::uintptr_t>(buffer);
    m.start_va = address & ~(page - 1);
    m.byte_offset = static_cast<std::uint32_t>(address & (page - 1));
    m.byte_count = length;
    const std::uintptr_t end = address + length;
    for (std::uintptr_t p = m.start_va; p < end; p += page) m.pfns.push_back(p / page);
    return m;
}

}  // namespace qvo::kernel
