#include "platform/win32/registry.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "platform/places/places.h"
#include "platform/win32/wide_text.h"

struct qvo_registry_key {
    std::string path;   // normalised; empty for the root
    bool user = false;  // in the current user's hive
};

namespace {

qvo_registry_key hklm_root{"", false};
qvo_registry_key hkcu_root{"", true};

}  // namespace

HKEY const HKEY_LOCAL_MACHINE = &hklm_root;
HKEY const HKEY_CURRENT_USER = &hkcu_root;

namespace {

using qvo::win32::registry_store;
using qvo::win32::registry_value;

// The current user's hive lives in its own owner-only folder; it is made
// only when something is written, so reading a user's empty hive leaves no
// trace.
std::filesystem::path user_hive_dir() {
    return qvo::platform::state_dir() / "users" / std::to_string(::getuid());
}

registry_store store_of(const qvo_registry_key* key, bool writing) {
    if (!key->user) return registry_store();
    const std::filesystem::path dir = user_hive_dir();
    if (writing) {
        if (const std::error_code ec = qvo::platform::ensure_private_dir(dir))
            throw std::system_error(ec, "user registry hive");
    }
    return registry_store(dir);
}

bool hive_exists(const qvo_registry_key* key) {
    std::error_code ec;
    return !key->user || std::filesystem::exists(user_hive_dir() / "registry.json", ec);
}

std::string join(const qvo_registry_key* key, const std::string& sub) {
    const std::string norm = registry_store::normalise_path(sub);
    if (key->path.empty()) return norm;
    if (norm.empty()) return key->path;
    return key->path + "\\" + norm;
}

// Encodes a value as the platform lays it out in memory.
std::vector<BYTE> encode(const registry_value& value, bool wide) {
    std::vector<BYTE> out;
    auto append_text = [&](const std::string& text) {
        if (wide) {
            const std::u16string w = qvo::win32::to_wide(text);
            const auto* p = reinterpret_cast<const BYTE*>(w.c_str());
            out.insert(out.end(), p, p + (w.size() + 1) * sizeof(char16_t));
        } else {
            out.insert(out.end(), text.begin(), text.end());
            out.push_back(0);
        }
    };
    switch (value.type) {
        case REG_DWORD: {
            const auto* p = reinterpret_cast<const BYTE*>(&value.dword);
            out.assign(p, p + sizeof(DWORD));
            break;
        }
        case REG_MULTI_SZ:
            for (const auto& s : value.strings) append_text(s);
            append_text("");
            break;
        default: append_text(value.strings.empty() ? std::string() : value.strings.front()); break;
    }
    return out;
}

// Splits UTF-16 data of `units` code units into its NUL-terminated strings.
// Text without a final NUL is taken whole, as the platform's readers do.
std::vector<std::string> split_wide(const char16_t* data, std::size_t units) {
    std::vector<std::string> strings;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= units; ++i) {
        if (i == units || data[i] == 0) {
            if (i == start) break;  // empty string: end of a multi-string
            strings.push_back(qvo::win32::to_narrow(std::u16string_view(data + start, i - start)));
            start = i + 1;
        }
    }
    return strings;
}

LSTATUS copy_out(const std::vector<BYTE>& bytes, DWORD value_type, LPDWORD type, LPBYTE data,
                 LPDWORD data_size) {
    if (type) *type = value_type;
    if (!data_size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD needed = static_cast<DWORD>(bytes.size());
    if (!data) {
        *data_size = needed;
        return ERROR_SUCCESS;
    }
    if (*data_size < needed) {
        *data_size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), needed);
    *data_size = needed;
    return ERROR_SUCCESS;
}

LSTATUS query(HKEY key, const std::string& name, LPDWORD type, LPBYTE data, LPDWORD data_size,
              bool wide) {
    if (!key) return ERROR_INVALID_HANDLE;
    if (!hive_exists(key)) return ERROR_FILE_NOT_FOUND;
    const auto value = store_of(key, false).get_value(key->path, name);
    if (!value) return ERROR_FILE_NOT_FOUND;
    return copy_out(encode(*value, wide), value->type, type, data, data_size);
}

// Runs a registry call, turning a store that cannot be read or written into
// a Win32 error instead of letting the exception cross the API.
template <typename F>
LSTATUS guarded(F&& call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::exception&) {
        return ERROR_GEN_FAILURE;
    }
}

}  // namespace

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD /*reserved*/, LPWSTR /*key_class*/,
                        DWORD /*options*/, REGSAM /*desired*/, void* /*security*/, PHKEY result,
                        LPDWORD disposition) {
    if (!key) return ERROR_INVALID_HANDLE;
    if (!result || !sub_key) return ERROR_INVALID_PARAMETER;
    return guarded([&]() -> LSTATUS {
        const std::string path = join(key, qvo::win32::to_narrow(sub_key));
        bool created = false;
        store_of(key, true).create_key(path, &created);
        *result = new qvo_registry_key{path, key->user};
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD /*options*/, REGSAM /*desired*/,
                      PHKEY result) {
    if (!key) return ERROR_INVALID_HANDLE;
    if (!result) return ERROR_INVALID_PARAMETER;
    return guarded([&]() -> LSTATUS {
        const std::string path = join(key, sub_key ? qvo::win32::to_narrow(sub_key) : "");
        if (!hive_exists(key) || !store_of(key, false).key_exists(path))
            return ERROR_FILE_NOT_FOUND;
        *result = new qvo_registry_key{path, key->user};
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCloseKey(HKEY key) {
    if (!key) return ERROR_INVALID_HANDLE;
    if (key != HKEY_LOCAL_MACHINE && key != HKEY_CURRENT_USER) delete key;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD /*reserved*/, LPDWORD type,
                         LPBYTE data, LPDWORD data_size) {
    return guarded([&] {
        return query(key, value_name ? qvo::win32::to_narrow(value_name) : "", type, data,
                     data_size, true);
    });
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD /*reserved*/, LPDWORD type,
                         LPBYTE data, LPDWORD data_size) {
    return guarded(
        [&] { return query(key, value_name ? value_name : "", type, data, data_size, false); });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD /*reserved*/, DWORD type,
                       const BYTE* data, DWORD data_size) {
    if (!key) return ERROR_INVALID_HANDLE;
    if (!data && data_size != 0) return ERROR_INVALID_PARAMETER;
    registry_value value;
    value.name = value_name ? qvo::win32::to_narrow(value_name) : "";
    value.type = type;
    switch (type) {
        case REG_DWORD:
            if (data_size < sizeof(DWORD)) return ERROR_INVALID_PARAMETER;
            std::memcpy(&value.dword, data, sizeof(DWORD));
            break;
        case REG_SZ:
        case REG_MULTI_SZ: {
            // Copy first: the caller's bytes need not be aligned for char16_t.
            std::u16string units(data_size / sizeof(char16_t), u'\0');
            if (!units.empty()) std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
            value.strings = split_wide(units.data(), units.size());
            if (type == REG_SZ) {
                if (value.strings.empty()) value.strings.emplace_back();
                value.strings.resize(1);
            }
            break;
        }
        default: return ERROR_INVALID_PARAMETER;
    }
    return guarded([&]() -> LSTATUS {
        store_of(key, true).set_value(key->path, value);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR value_name, LPDWORD name_length,
                      LPDWORD /*reserved*/, LPDWORD type, LPBYTE data, LPDWORD data_size) {
    if (!key) return ERROR_INVALID_HANDLE;
    if (!value_name || !name_length) return ERROR_INVALID_PARAMETER;
    return guarded([&]() -> LSTATUS {
        if (!hive_exists(key)) return ERROR_NO_MORE_ITEMS;
        const auto values = store_of(key, false).values(key->path);
        if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
        const registry_value& value = values[index];
        const std::u16string name = qvo::win32::to_wide(value.name);
        if (*name_length < name.size() + 1) return ERROR_MORE_DATA;
        std::memcpy(value_name, name.c_str(), (name.size() + 1) * sizeof(char16_t));
        *name_length = static_cast<DWORD>(name.size());
        return copy_out(encode(value, true), value.type, type, data, data_size);
    });
}
