// The registry as the driver sees it: kernel paths ("\\Registry\\Machine\\...")
// over the registry store of the Win32 stand-in (HKEY_LOCAL_MACHINE), so the
// driver reads the same values that the library and the utilities write.
//
// Thread safety: every function may be called from any thread; each call
// reads the store afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvo::kernel {

// Value types as the kernel numbers them.
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;

// One value of a key as the driver reads it.
struct registry_key_value {
    std::string name;
    std::uint32_t type = REG_SZ;
    std::uint32_t dword = 0;           // REG_DWORD
    std::vector<std::string> strings;  // REG_SZ: one entry; REG_MULTI_SZ: each string
};

// The driver's service key, as the loader hands it to driver entry.
inline constexpr char driver_service_path[] =
    "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4";

// The store key of a kernel path below "\\Registry\\Machine" (compared without
// regard to case); std::nullopt for any other root.
std::optional<std::string> registry_store_key(const std::string& kernel_path);

// The values of a key in the order they were first set. 0; -2 when the path is
// not below the machine root or the key does not exist; -5 when the store
// cannot be read or is damaged (logged as a debugger print, file kept).
int registry_read_key(const std::string& kernel_path, std::vector<registry_key_value>* values);

}  // namespace qvo::kernel
