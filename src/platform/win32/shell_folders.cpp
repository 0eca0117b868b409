#include "platform/win32/shell_folders.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/win32/last_error.h"
#include "platform/places/places.h"
#include "platform/win32/wide_text.h"

namespace {

struct folder {
    int csidl;
    const char* variable;
    const char* default_below_state;
};

constexpr folder folders[] = {
    {CSIDL_COMMON_APPDATA, "QVO_FOLDER_COMMON_APPDATA", "folders/ProgramData"},
    {CSIDL_APPDATA, "QVO_FOLDER_APPDATA", "folders/AppData/Roaming"},
    {CSIDL_PROGRAM_FILES, "QVO_FOLDER_PROGRAM_FILES", "folders/Program Files"},
    {CSIDL_PROGRAM_FILES_COMMON, "QVO_FOLDER_PROGRAM_FILES_COMMON",
     "folders/Program Files/Common Files"},
    {CSIDL_SYSTEM, "QVO_FOLDER_SYSTEM", "folders/Windows/System32"},
};

std::optional<std::string> module_path() {
    if (const char* configured = std::getenv("QVO_MODULE_PATH")) {
        if (*configured == '\0') return std::nullopt;
        return std::string(configured);
    }
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR path) {
    if (!path) return E_INVALIDARG;
    for (const auto& f : folders) {
        if (f.csidl != (csidl & 0xff)) continue;
        std::string value;
        if (const char* configured = std::getenv(f.variable)) {
            if (*configured == '\0') return E_FAIL;
            value = configured;
        } else {
            try {
                const auto dir = qvo::platform::state_dir() / f.default_below_state;
                if (qvo::platform::ensure_private_dir(dir)) return E_FAIL;
                value = dir.string();
            } catch (const std::exception&) {
                return E_FAIL;
            }
        }
        if (value.size() >= MAX_PATH) return E_FAIL;
        std::memcpy(path, value.c_str(), value.size() + 1);
        return S_OK;
    }
    return E_INVALIDARG;
}

namespace {

// Copies the module path as the platform does: truncated to size - 1
// characters and NUL-terminated when it does not fit.
template <typename Char, typename Text>
DWORD copy_module_path(HMODULE module, Char* name, DWORD size,
                       Text (*convert)(const std::string&)) {
    if (module != nullptr || !name || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto path = module_path();
    if (!path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const Text text = convert(*path);
    if (text.size() >= size) {
        std::memcpy(name, text.data(), (size - 1) * sizeof(Char));
        name[size - 1] = Char{};
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(name, text.c_str(), (text.size() + 1) * sizeof(Char));
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
}

std::string as_narrow(const std::string& s) {
    return s;
}
std::u16string as_wide(const std::string& s) {
    return qvo::win32::to_wide(s);
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size) {
    return copy_module_path(module, name, size, as_narrow);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size) {
    return copy_module_path(module, name, size, as_wide);
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    unsigned major = 10, minor = 0, build = 17763;
    if (const char* configured = std::getenv("QVO_OS_VERSION")) {
        unsigned b = 0;
        const int n = std::sscanf(configured, "%u.%u.%u", &major, &minor, &b);
        if (n < 2) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        build = n == 3 ? b : 0;
    }
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwBuildNumber = build;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = '\0';
    return TRUE;
}
