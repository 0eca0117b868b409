// The registry store file: whatever it holds, every reader and writer either
// works or gets the store's own error (std::runtime_error), and a damaged file
// is never rewritten.
#include <cstdlib>
#include <stdexcept>

#include "fuzz_support.h"
#include "platform/win32/file_store.h"
#include "platform/win32/registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = qvo::fuzz::scratch_dir();
    const auto file = folder / "registry.json";
    qvo::fuzz::write_input(file, data, size);
    qvo::win32::registry_store store(folder);
    bool damaged = false;
    try {
        (void)store.key_exists("SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters");
        for (const auto& v :
             store.values("SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters"))
            (void)store.get_value("SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters",
                                  v.name);
    } catch (const std::runtime_error&) {
        damaged = true;
    }
    qvo::win32::registry_value value;
    value.name = "AUTO_ATTACH";
    value.type = qvo::win32::REG_DWORD;
    try {
        store.set_value("SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters", value);
        if (damaged) std::abort();  // a store readers refuse must not be writable
    } catch (const std::runtime_error&) {
        const auto kept = qvo::platform::read_whole_file(file);
        if (!kept || *kept != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
    }
    return 0;
}
