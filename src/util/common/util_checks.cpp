#include "util/common/util_checks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/last_error.h"
#include "platform/win32/registry.h"
#include "platform/win32/service_lock.h"
#include "platform/win32/wide_text.h"

namespace qvo::util {
namespace {

constexpr const char* driver_parameter_key =
    "SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters";
constexpr const char* memory_management_key =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\";
constexpr std::size_t wide_name_capacity = 128;

bool elevated() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_LOCK);
    if (!manager) return false;
    bool result = false;
    if (SC_LOCK lock = LockServiceDatabase(manager)) {
        UnlockServiceDatabase(lock);
        result = true;
    } else {
        // Another process holding the lock proves only that it, too, could.
        result = GetLastError() == ERROR_SERVICE_DATABASE_LOCKED;
    }
    CloseServiceHandle(manager);
    return result;
}

}  // namespace

int util_check_elevation(const char* program) {
    if (elevated()) return 0;
    std::fprintf(stderr,
                 "Access Denied. Administrator permissions are needed to run %s.\n"
                 "Use an administrator command prompt to run this application.\n",
                 program);
    return -1;
}

std::uint32_t util_read_registry_dword(const char* key_path, const char* value_name,
                                       std::uint32_t* value) {
    const std::u16string key = qvo::win32::to_wide(key_path ? key_path : driver_parameter_key);
    const std::u16string name = qvo::win32::to_wide(value_name ? value_name : "");
    if (key.size() >= wide_name_capacity || name.size() >= wide_name_capacity)
        return ERROR_INSUFFICIENT_BUFFER;
    HKEY opened = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened);
    if (rc != ERROR_SUCCESS) return static_cast<std::uint32_t>(rc);
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    rc = RegQueryValueExW(opened, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&data),
                          &size);
    RegCloseKey(opened);
    if (rc != ERROR_SUCCESS) return static_cast<std::uint32_t>(rc);
    if (type != REG_DWORD) return ERROR_BAD_FORMAT;
    if (value) *value = data;
    return 0;
}

bool util_check_driver_verifier() {
    std::uint32_t level = 0;
    if (util_read_registry_dword(memory_management_key, "VerifyDriverLevel", &level) != 0)
        return true;
    return util_confirm(
        "\nWarning: Driver Verifier is currently enabled and continuing with this operation may "
        "take a VERY "
        "long time. Consider disabling Driver Verifier before proceeding.\n",
        nullptr);
}

bool util_confirm(const char* lead, const char* prompt) {
    if (lead) std::fputs(lead, stdout);
    char line[128];
    for (;;) {
        std::fputs(prompt ? prompt : "Do you wish to continue [y/n]? ", stdout);
        std::fflush(stdout);
        if (!std::fgets(line, sizeof line, stdin)) return false;
        // Drop the rest of an over-long line so it is not read as the next answer.
        if (!std::strchr(line, '\n')) {
            int c = 0;
            while ((c = std::getchar()) != '\n' && c != EOF) {
            }
        }
        if (line[0] == 'n' || line[0] == 'N') return false;
        if (line[0] == 'y' || line[0] == 'Y') return true;
    }
}

}  // namespace qvo::util
