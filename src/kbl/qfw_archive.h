// Firmware archives (".qfw"): a zip file whose INFO member (qfw_info.h)
// names, per board part number or part-number pattern ("." matches any
// character), the member, version, format, ECC setting and NOR address of
// each component's image.
//
// The format carries no signature, so an archive's origin cannot be checked;
// its integrity is: opening reads every member through once and refuses the
// archive when a member's CRC-32 or size does not match its directory entry
// or when it is larger than any image the library writes. Members are read
// by name into memory and never extracted.
//
// Every parse of and lookup in the INFO dictionary runs under the named lock
// "qfw_sem"; zip reads run outside it. One archive is used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kbl/fw_version.h"
#include "kbl/qfw_info.h"

namespace kbl {

// Components of an archive section (the update's numbering).
enum update_part_kind : std::uint32_t {
    part_controller = 0,
    part_smp = 1,
    part_smbbase = 2,
    part_smpctrl = 3,
    part_smpadapt = 4,
    part_uefi = 5,
    part_dp = 6,
    part_nce = 7,
    part_ecc1 = 8,
};
inline constexpr std::uint32_t part_kind_count = 9;

// The printed name of a component ("INVALID_PART" past the table).
const char* update_part_name(std::uint32_t kind);
// The INFO keys naming a component's image member and version.
const char* update_part_file_key(std::uint32_t kind);
const char* update_part_version_key(std::uint32_t kind);

enum qfw_format : std::uint32_t {
    qfw_format_other = 0,
    qfw_format_bin = 1,
    qfw_format_mcu = 2,
};

struct qfw_part {
    std::vector<std::uint8_t> image;
    std::string member;
    fw_version version;
    std::uint32_t size = 0;
    std::uint32_t component = 0;
    std::uint16_t ecc = 11;
    std::uint32_t nor_address = 0xFFFFFFFF;
    std::uint32_t format = qfw_format_other;
};

struct qfw_fwinfo {
    std::string version_text, name, description;
    std::uint32_t major = 0, minor = 0, micro = 0, revision = 0;
    int year = 0, month = 0, day = 0;
    std::uint32_t rev = 0;
    bool present = false;
};

// Largest INFO member and largest image member the library reads.
inline constexpr std::uint64_t max_info_size = 64 * 1024;
inline constexpr std::uint64_t max_image_size = 64u * 1024 * 1024;

class qfw_archive {
public:
    qfw_archive() = default;
    qfw_archive(const qfw_archive&) = delete;
    qfw_archive& operator=(const qfw_archive&) = delete;
    ~qfw_archive() { close(); }

    void close();
    bool is_open() const { return zip_ != nullptr; }
    bool has_info() const { return info_valid_; }
    const qfw_info& info() const { return info_; }

    // What made the last open or load fail, naming the member ("" when none).
    const std::string& problem() const { return problem_; }

    // Opens the zip at `path`, tests every member and parses INFO: 0 or -1.
    int read_info(const char* path);
    // The member's uncompressed size, -1 when missing. Names compare
    // without regard to case; names of 256 characters or more are never found.
    std::int64_t member_size(const std::string& member);
    // Reads a whole member (at most `limit` bytes): 0 or -1.
    int read_member(const std::string& member, std::uint64_t limit, std::vector<std::uint8_t>* out);
    // Whether the zip holds `member`.
    bool has_member(const std::string& member);

private:
    int locate(const std::string& member);
    int test_members();

    void* zip_ = nullptr;  // the minizip handle
    qfw_info info_;
    bool info_valid_ = false;
    std::string problem_;
};

// qfw_archive::read_info.
int qfw_archive_read_info(qfw_archive* archive, const char* path);
// 1 when "qfw_sem" cannot be taken, else 0.
int qfw_read_fwinfo(qfw_archive* archive, qfw_fwinfo* out);
// The section for `name` or else `part_number`, and the component's keys
// (everything but the image): 0 or -1.
int qfw_select_part(qfw_archive* archive, qfw_part* part, const char* name, const char* part_number,
                    std::uint32_t component);
// Selects, then reads the image member (at most `limit` bytes): 0 or -1.
int qfw_load_part(qfw_archive* archive, qfw_part* part, const char* name, const char* part_number,
                  std::uint32_t component, std::uint64_t limit = max_image_size);
std::int64_t qfw_member_size(qfw_archive* archive, const std::string& member);
// The value of "section:key" under "qfw_sem", or "" with false.
bool qfw_info_key(qfw_archive* archive, const std::string& section, const std::string& key,
                  std::string* out);

// The section whose name fits `part_number`: each character equal ignoring
// case or "."; a name at most one final "." longer; the longest wins, the
// first of equals. Empty when none fits.
std::string match_part_section(const std::vector<std::string>& sections,
                               const std::string& part_number);

}  // namespace kbl
