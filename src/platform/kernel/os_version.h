// The platform version the kernel reports to drivers. The stand-in reports a
// current server release (10.0); tests may set another to exercise a
// driver's version-dependent choices.
#pragma once

#include <cstdint>

namespace qvo::kernel {

struct os_version_info {
    std::uint32_t major = 10;
    std::uint32_t minor = 0;
    std::uint32_t build = 17763;
};

os_version_info os_version();
void os_version_set_for_test(const os_version_info& version);

}  // namespace qvo::kernel
