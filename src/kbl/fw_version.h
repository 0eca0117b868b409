// Firmware version numbers as archives and cards give them: the version
// texts of an archive's INFO member and of its member names, their merge,
// the eight-digit dates, and the comparisons and texts of the update.
//
// Thread safety: plain functions over values.
#pragma once

#include <cstdint>
#include <string>

namespace kbl {

enum fw_version_kind : std::int32_t {
    fw_version_none = -1,
    fw_version_three = 0,     // major.minor.micro
    fw_version_four = 1,      // major.minor.micro.revision
    fw_version_revision = 2,  // revision only
};

struct fw_version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t micro = 0;
    std::uint32_t revision = 0;
    std::int32_t kind = fw_version_none;
};

// Fills `out` from `text` (everything up to the last "_" dropped, so a
// member name such as image_2.4.0.bin reads as 2.4.0). Returns the kind,
// -1 when the text gives no version.
int parse_version_string(const char* text, fw_version* out);

// Merges a parsed version into a recorded one: four numbers replace all,
// three numbers the first three, a revision the revision.
void merge_version(fw_version* into, const fw_version* from);

// Splits YYYYMMDD; 1 when `text` is missing or not eight characters long.
// Each output is optional.
int parse_date_yyyymmdd(const char* text, int* year, int* month, int* day);

// "1.2.3", "1.2.3.4" or "4711" by kind; "" for no version.
std::string version_text(const fw_version& v);

// Whether `image` is newer than `current`: revision-only versions compare
// their revisions (low 30 bits), others major, minor, micro, revision.
// An image without a version is never newer.
bool version_newer(const fw_version& image, const fw_version& current);

// The packed form of the card's version registers: major in bits 20-29,
// minor in 10-19, micro in 0-9.
fw_version unpack_version(std::uint32_t packed, std::uint32_t revision);
std::uint32_t pack_version(const fw_version& v);

}  // namespace kbl
