#include "lib/qvo_mgmt/binding/kbl_library.h"

#include <cstdint>
#include <mutex>

#include "platform/win32/modules.h"

namespace qvo {
namespace {

// The module when loaded; null after a failed attempt (final); `not_loaded`
// before the first attempt and after the last release.
const HMODULE not_loaded = reinterpret_cast<HMODULE>(~std::uintptr_t{0});

struct library_state {
    std::mutex lock;
    std::uint32_t refs = 0;
    HMODULE module = not_loaded;
};

library_state& state() {
    static library_state instance;
    return instance;
}

void resolve_symbols(HMODULE module) {
    for (const kbl_symbol_entry& entry : kbl_symbol_table) {
        FARPROC address = GetProcAddress(module, entry.name);
        *entry.cell = address ? reinterpret_cast<kbl_function_cell>(address) : entry.fallback;
    }
}

}  // namespace

kbl_function_cell* kbl_library_load() {
    library_state& s = state();
    std::lock_guard guard(s.lock);
    if (s.refs++ == 0) {
        if (s.module == not_loaded) s.module = LoadLibraryA("kbl.dll");
        if (s.module == not_loaded || !s.module) {
            s.refs = 0;
            return nullptr;
        }
        resolve_symbols(s.module);
    }
    return kbl_function_table;
}

void kbl_library_release() {
    library_state& s = state();
    std::lock_guard guard(s.lock);
    if (s.refs == 0) return;
    if (--s.refs == 0) {
        FreeLibrary(s.module);
        s.module = not_loaded;
    }
}

}  // namespace qvo
