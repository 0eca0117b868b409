// Parameter requests and the registry copy of changed parameters.
#include "kbl/driver_param.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kbl/control_device.h"
#include "kbl/record.h"
#include "platform/win32/registry.h"
#include "platform/win32/wide_text.h"

namespace kbl {
namespace {

static_assert(param_value_size == api::param_value_bytes);

int store_registry_value(const char* name, DWORD type, const BYTE* data, DWORD size) {
    const std::u16string key_path =
        qvo::win32::to_wide("SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters");
    const std::u16string value_name = qvo::win32::to_wide(std::string(name, strnlen(name, 128)));
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(key_path.c_str()), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return static_cast<int>(status);
    status = RegSetValueExW(key, reinterpret_cast<LPCWSTR>(value_name.c_str()), 0, type, data, size);
    RegCloseKey(key);
    return static_cast<int>(status);
}

}  // namespace

int set_driver_parameter_dword(const char* name, std::uint32_t value) {
    return store_registry_value(name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

int set_driver_parameter_string(const char* name, const char* text) {
    const std::u16string wide = qvo::win32::to_wide(text);
    return store_registry_value(name, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                                static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t)));
}

int param_list_to_text(const std::uint8_t* list, char* text) {
    if (!list || !text) return 1;
    std::memset(text, 0, param_value_size - 1);
    std::int32_t count = get<std::int32_t>(list, 0);
    if (count < 0) count = 0;
    if (count > 256) count = 256;
    std::size_t used = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        char item[16];
        const int length = std::snprintf(item, sizeof(item), i ? ",%d" : "%d", get<std::int32_t>(list, 8 + 4 * i));
        if (used + static_cast<std::size_t>(length) + 1 > param_value_size) return 1;
        std::memcpy(text + used, item, static_cast<std::size_t>(length));
        used += static_cast<std::size_t>(length);
    }
    text[used] = '\0';
    return 0;
}

int driver_param_get(std::int32_t handle, driver_param* param) {
    auto record = std::make_unique<api::param_get_record>();
    api::param_get_record& r = *record;
    std::memcpy(r.name, param->name, sizeof r.name);
    std::memcpy(r.lower_name, param->lower_name, sizeof r.lower_name);
    r.read_only = param->read_only;
    std::memcpy(r.default_value, param->default_value, sizeof r.default_value);
    r.attribute_word = param->attribute_word;
    r.type = param->type;
    std::memcpy(r.description, param->description, sizeof r.description);
    r.minimum = param->minimum;
    r.maximum = param->maximum;
    std::memcpy(r.value, param->value, sizeof r.value);
    if (!driver_present()) return EINVAL;
    const int result = request(handle, req::get_param, &r);
    std::memcpy(param->name, r.name, sizeof r.name);
    param->name[80] = '\0';
    std::memcpy(param->lower_name, r.lower_name, sizeof r.lower_name);
    param->lower_name[80] = '\0';
    param->read_only = r.read_only;
    std::memcpy(param->default_value, r.default_value, sizeof r.default_value);
    param->attribute_word = r.attribute_word;
    param->type = r.type;
    std::memcpy(param->description, r.description, sizeof r.description);
    param->description[255] = '\0';
    param->minimum = r.minimum;
    param->maximum = r.maximum;
    std::memcpy(param->value, r.value, sizeof r.value);
    return result;
}

int driver_param_set(std::int32_t handle, driver_param* param) {
    auto record = std::make_unique<api::param_set_record>();
    api::param_set_record& r = *record;
    std::memcpy(r.name, param->name, sizeof r.name);
    r.name[80] = 0;
    r.type = param->type;
    std::memcpy(r.value, param->value, sizeof r.value);
    if (!driver_present()) return EINVAL;
    if (int result = request(handle, req::set_param, &r); result != 0) return result;

    auto check = std::make_unique<driver_param>();
    std::memset(check.get(), 0, sizeof(driver_param));
    std::memcpy(check->name, param->name, 81);
    if (int result = driver_param_get(handle, check.get()); result != 0) return result;
    if (check->read_only) return 0;

    switch (param->type) {
    case param_u32:
    case param_u32b:
        return set_driver_parameter_dword(param->name, get<std::uint32_t>(param->value, 0));
    case param_text: {
        char text[param_value_size];
        std::memcpy(text, param->value, param_value_size);
        text[param_value_size - 1] = '\0';
        return set_driver_parameter_string(param->name, text);
    }
    case param_list: {
        std::vector<char> text(param_value_size, 0);
        if (param_list_to_text(param->value, text.data()) != 0) return 1;
        return set_driver_parameter_string(param->name, text.data());
    }
    default:
        return 1;
    }
}

}  // namespace kbl
