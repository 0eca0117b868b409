// Conversions between UTF-8 (the narrow "ANSI" text of this system) and UTF-16
// (the platform's wide text). Invalid sequences become U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/win32_types.h"

namespace qvo::win32 {

std::u16string to_wide(std::string_view utf8);
std::string to_narrow(std::u16string_view utf16);

// Length of a NUL-terminated wide string; 0 for nullptr.
std::size_t wide_length(LPCWSTR text);

}  // namespace qvo::win32
