// The access codes and the clean-up list.
#include "kbl/library_state.h"

#include <vector>

#include "platform/win32/registry.h"
#include "platform/win32/wide_text.h"

namespace kbl {
namespace {

std::uint64_t client_code = 0;
std::uint64_t library_code = default_access_code;

std::vector<cleanup_fn>& cleanups() {
    static std::vector<cleanup_fn> list;
    return list;
}

}  // namespace

std::uint64_t library_access_code() { return library_code; }

namespace {
std::uint64_t read_access_code_setting() {
    HKEY key = nullptr;
    const std::u16string path = qvo::win32::to_wide("SOFTWARE\\qvo\\kbl");
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path.c_str()), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return default_access_code;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    LSTATUS status = RegQueryValueExA(key, "AccessCode", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) return default_access_code;
    return value;
}
}  // namespace

void load_access_code_setting() { library_code = read_access_code_setting(); }

std::uint64_t client_access_code() { return client_code; }
void set_client_access_code(std::uint64_t code) { client_code = code; }
bool client_has_access() { return client_code == library_access_code(); }

void register_cleanup(cleanup_fn callback) { cleanups().push_back(callback); }

void run_cleanups() {
    // A callback may register again (a table rebuilt during clean-up); run what
    // was there when the pass began.
    std::vector<cleanup_fn> pass;
    pass.swap(cleanups());
    for (cleanup_fn callback : pass) callback();
}

}  // namespace kbl
