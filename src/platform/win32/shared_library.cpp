#include "platform/win32/shared_library.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/win32/last_error.h"

namespace qvo::win32 {
namespace {

struct library_name {
    const char* module;
    const char* file;
};

constexpr library_name library_names[] = {
    {"kbl.dll", "libkbl.so"},
    {"qvo.dll", "libqvo.so"},
    {"frw.dll", "libfrw.so"},
};

// What a module handle of a loaded library points at.
struct shared_module {
    const library_name* name;
    void* library;
};

std::atomic<int> load_attempts{0};

struct hidden_exports {
    std::mutex lock;
    std::set<std::pair<std::string, std::string>> names;  // {module file, export}
};

hidden_exports& hidden() {
    static hidden_exports instance;
    return instance;
}

std::mutex modules_lock;
std::set<const shared_module*>& live_modules() {
    static std::set<const shared_module*> instance;
    return instance;
}

const library_name* find_name(LPCSTR module) {
    if (!module) return nullptr;
    for (const auto& n : library_names)
        if (strcasecmp(n.module, module) == 0) return &n;
    return nullptr;
}

std::filesystem::path library_folder() {
    if (const char* dir = std::getenv("QVO_LIBRARY_DIR"); dir && *dir) return dir;
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return program.parent_path().parent_path() / "lib";
}

// Why `path` must not be trusted with code, or empty when it may.
std::string untrusted_reason(const std::filesystem::path& path, bool folder) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "missing";
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return folder ? "not a folder" : "not a regular file";
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return "owned by another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
    return {};
}

}  // namespace

bool is_shared_library_name(LPCSTR module) {
    return find_name(module) != nullptr;
}

HMODULE load_shared_library(LPCSTR module) {
    ++load_attempts;
    const library_name* name = find_name(module);
    const auto folder = library_folder();
    if (!name || folder.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const auto file = folder / name->file;
    if (::access(file.c_str(), F_OK) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    for (const auto& [path, is_folder] : {std::pair{folder, true}, std::pair{file, false}}) {
        if (auto reason = untrusted_reason(path, is_folder); !reason.empty()) {
            std::fprintf(stderr, "%s refused: %s is %s\n", name->module, path.c_str(),
                         reason.c_str());
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s cannot be loaded: %s\n", name->module, ::dlerror());
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto* handle = new shared_module{name, library};
    std::lock_guard guard(modules_lock);
    live_modules().insert(handle);
    return handle;
}

bool is_shared_library(HMODULE module) {
    std::lock_guard guard(modules_lock);
    return live_modules().count(static_cast<const shared_module*>(module)) != 0;
}

FARPROC shared_library_symbol(HMODULE module, LPCSTR name) {
    const auto* handle = static_cast<const shared_module*>(module);
    if (!name || !is_shared_library(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    {
        hidden_exports& h = hidden();
        std::lock_guard guard(h.lock);
        if (h.names.count({handle->name->module, name})) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
    }
    void* address = ::dlsym(handle->library, name);
    if (!address) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

BOOL free_shared_library(HMODULE module) {
    auto* handle = static_cast<shared_module*>(module);
    {
        std::lock_guard guard(modules_lock);
        if (live_modules().erase(handle) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    const int closed = ::dlclose(handle->library);
    delete handle;
    return closed == 0 ? TRUE : FALSE;
}

int shared_library_load_attempts_for_test() {
    return load_attempts.load();
}

void hide_shared_library_export_for_test(LPCSTR module, LPCSTR name) {
    const library_name* library = find_name(module);
    if (!library) return;
    hidden_exports& h = hidden();
    std::lock_guard guard(h.lock);
    if (name) {
        h.names.insert({library->module, name});
        return;
    }
    std::erase_if(h.names, [&](const auto& entry) { return entry.first == library->module; });
}

}  // namespace qvo::win32
