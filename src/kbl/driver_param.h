// Driver parameters: reading one through the driver and changing one, which the
// driver applies and the library also stores under the driver's registry
// parameters so that it survives the next load.
#pragma once

#include <cstdint>
#include <string>

namespace kbl {

inline constexpr std::size_t param_value_size = 4224;

enum param_type : std::uint32_t { param_u32 = 0, param_u32b = 1, param_text = 2, param_list = 3 };

// The fields of a parameter as the driver describes it.
struct driver_param {
    char name[81];            // registry name, upper case; the lookup key
    char lower_name[81];
    std::uint32_t read_only;
    std::uint32_t attribute_word;
    std::uint32_t type;
    char description[256];
    std::uint32_t minimum;
    std::uint32_t maximum;
    std::uint8_t default_value[param_value_size];
    std::uint8_t value[param_value_size];
};

// Sends request nr 54 on `handle`; the result, or 22 when no control device of
// the driver opens. The fields are copied back whatever the result.
int driver_param_get(std::int32_t handle, driver_param* param);
// Sets a parameter (nr 55), reads it back and, unless the driver marks it
// read-only, stores it in the registry. 0, a request result, 22 without a
// driver, 1 for a value type it cannot store, or the registry's error.
int driver_param_set(std::int32_t handle, driver_param* param);
// A list value as "%d" items joined by commas; 0 when all fit, else 1.
int param_list_to_text(const std::uint8_t* list, char* text);

// Registry writers under SYSTEM\CurrentControlSet\Services\nimbrel_kbl4\Parameters.
int set_driver_parameter_dword(const char* name, std::uint32_t value);
int set_driver_parameter_string(const char* name, const char* text);

}  // namespace kbl
