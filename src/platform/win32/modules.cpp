#include "platform/win32/modules.h"

#include <strings.h>

#include <atomic>

#include "platform/win32/dbghelp.h"
#include "platform/win32/last_error.h"
#include "platform/win32/shared_library.h"

namespace {

struct module_export {
    const char* name;
    FARPROC address;
    std::atomic<bool> missing{false};
};

struct builtin_module {
    const char* name;
    module_export* exports;
    int export_count;
    std::atomic<bool> present{true};
};

module_export dbghelp_exports[] = {
    {"MiniDumpWriteDump", reinterpret_cast<FARPROC>(&MiniDumpWriteDump)},
};

builtin_module modules[] = {
    {"DBGHELP.DLL", dbghelp_exports, 1},
};

builtin_module* find_module(LPCSTR name) {
    if (!name) return nullptr;
    for (auto& m : modules)
        if (strcasecmp(m.name, name) == 0) return &m;
    return nullptr;
}

bool is_builtin(HMODULE handle) {
    for (auto& m : modules)
        if (handle == &m) return true;
    return false;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
    if (qvo::win32::is_shared_library_name(name)) return qvo::win32::load_shared_library(name);
    builtin_module* module = find_module(name);
    if (!module || !module->present.load()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return module;
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR name) {
    if (!is_builtin(handle)) return qvo::win32::shared_library_symbol(handle, name);
    auto* module = static_cast<builtin_module*>(handle);
    if (module && name) {
        for (int i = 0; i < module->export_count; ++i) {
            module_export& e = module->exports[i];
            if (__builtin_strcmp(e.name, name) == 0 && !e.missing.load()) return e.address;
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    if (module && !is_builtin(module)) return qvo::win32::free_shared_library(module);
    return module ? TRUE : FALSE;
}

namespace qvo::win32 {

void set_module_present_for_test(LPCSTR name, bool present) {
    if (builtin_module* module = find_module(name)) module->present = present;
}

void set_module_export_missing_for_test(LPCSTR name, LPCSTR export_name) {
    builtin_module* module = find_module(name);
    if (!module) return;
    for (int i = 0; i < module->export_count; ++i) {
        module_export& e = module->exports[i];
        e.missing = export_name && __builtin_strcmp(e.name, export_name) == 0;
    }
}

}  // namespace qvo::win32
