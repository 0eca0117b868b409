// The driver's version: four numbers and a build tag.
#pragma once

namespace qvo::driver {

inline constexpr const char* driver_major_ver = "4";
inline constexpr const char* driver_minor_ver = "1";
inline constexpr const char* driver_micro_ver = "1";
inline constexpr const char* driver_build_ver = "518";
// "4.1.1.518", a blank and the build tag (branch, '@', 12 hex digits of the
// source revision).
inline constexpr const char* driver_version_text = "4.1.1.518 local@000000000000";

inline constexpr unsigned driver_api_major = 113;
inline constexpr unsigned driver_api_minor = 2;

}  // namespace qvo::driver
