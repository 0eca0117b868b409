// Zip access of firmware archives over minizip, and the INFO lookups.
#include "kbl/qfw_archive.h"

#include <minizip/unzip.h>

#include <sys/stat.h>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "kbl/qfw_lock.h"

namespace kbl {

namespace {

constexpr std::size_t max_member_name = 256;
constexpr int case_blind = 2;  // minizip: compare names without regard to case

struct component_keys {
    const char* name;
    const char* file;
    const char* version;
    const char* format;
    const char* ecc;
    const char* nor;
};

constexpr component_keys components[part_kind_count] = {
    {"CONTROLLER", "file", "version", "format", "ecc", "optrom"},
    {"SMP", "avrfile", "avrversion", nullptr, nullptr, nullptr},
    {"SMBBASE", "avrbasefile", "avrbaseversion", nullptr, nullptr, nullptr},
    {"SMPCTRL", "cntrpdifile", "cntrpdiversion", nullptr, nullptr, nullptr},
    {"SMPADAPT", "adaptpdifile", "adaptpdiversion", nullptr, nullptr, nullptr},
    {"UEFI", "optromfile", "optromversion", nullptr, nullptr, "optrom"},
    {"DP", "dpfile", "version", "dpformat", "dpecc", "optrom"},
    {"NCE", "ncefile", "nceversion", nullptr, nullptr, "nce"},
    {"ECC1", "errfwfile", "errfwversion", nullptr, nullptr, "errfw"},
};

unzFile zip_of(void* p) {
    return static_cast<unzFile>(p);
}

bool equal_blind(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::uint32_t hex_address(const std::string* text) {
    if (!text || text->empty()) return 0xFFFFFFFF;
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text->c_str(), &end, 16);
    if (errno || *end != '\0' || v > 0xFFFFFFFFul) return 0xFFFFFFFF;
    return static_cast<std::uint32_t>(v);
}

std::uint16_t ecc_value(const std::string* text) {
    if (!text) return 11;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text->c_str(), &end, 10);
    if (end == text->c_str() || *end != '\0' || v > 0xFFFF) return 0;
    return static_cast<std::uint16_t>(v);
}

// Reads the current member whole into `out` (when given), checking that its
// length and CRC-32 match the directory: 0 or -1.
int read_current(unzFile zip, std::uint64_t expected, std::vector<std::uint8_t>* out) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) return -1;
    std::vector<std::uint8_t> chunk(64 * 1024);
    std::uint64_t total = 0;
    if (out) out->clear();
    for (;;) {
        const int n = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
        if (n < 0) {
            unzCloseCurrentFile(zip);
            return -1;
        }
        if (n == 0) break;
        total += static_cast<unsigned>(n);
        if (total > expected) break;
        if (out) out->insert(out->end(), chunk.begin(), chunk.begin() + n);
    }
    // Closing reports a CRC mismatch once the whole member was read.
    const int closed = unzCloseCurrentFile(zip);
    return total == expected && closed == UNZ_OK ? 0 : -1;
}

}  // namespace

const char* update_part_name(std::uint32_t kind) {
    return kind < part_kind_count ? components[kind].name : "INVALID_PART";
}
const char* update_part_file_key(std::uint32_t kind) {
    return kind < part_kind_count ? components[kind].file : nullptr;
}
const char* update_part_version_key(std::uint32_t kind) {
    return kind < part_kind_count ? components[kind].version : nullptr;
}

void qfw_archive::close() {
    if (zip_) unzClose(zip_of(zip_));
    zip_ = nullptr;
    info_ = qfw_info{};
    info_valid_ = false;
}

int qfw_archive::locate(const std::string& member) {
    if (!zip_ || member.size() >= max_member_name) return -1;
    return unzLocateFile(zip_of(zip_), member.c_str(), case_blind) == UNZ_OK ? 0 : -1;
}

int qfw_archive::test_members() {
    unzFile zip = zip_of(zip_);
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[max_member_name] = {};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            problem_ = "unreadable directory entry";
            return -1;
        }
        if (info.uncompressed_size > max_image_size) {
            problem_ = std::string("member '") + name + "' is too large";
            return -1;
        }
        if (read_current(zip, info.uncompressed_size, nullptr) != 0) {
            problem_ = std::string("member '") + name + "' is damaged (size or CRC-32)";
            return -1;
        }
    }
    return 0;
}

int qfw_archive::read_info(const char* path) {
    close();
    problem_.clear();
    if (!path) return -1;
    zip_ = unzOpen64(path);
    if (!zip_) {
        problem_ = "not a zip archive";
        return -1;
    }
    std::vector<std::uint8_t> text;
    if (test_members() != 0 || read_member("INFO", max_info_size, &text) != 0) {
        if (problem_.empty()) problem_ = "member 'INFO' is missing or too large";
        close();
        return -1;
    }
    qfw_lock lock;
    if (!lock.taken()) {
        problem_ = "the archive lock \"qfw_sem\" is busy";
        close();
        return -1;
    }
    info_valid_ =
        info_.parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    return 0;
}

std::int64_t qfw_archive::member_size(const std::string& member) {
    if (locate(member) != 0) return -1;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip_of(zip_), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return -1;
    return static_cast<std::int64_t>(info.uncompressed_size);
}

bool qfw_archive::has_member(const std::string& member) {
    return locate(member) == 0;
}

int qfw_archive::read_member(const std::string& member, std::uint64_t limit,
                             std::vector<std::uint8_t>* out) {
    const std::int64_t size = member_size(member);
    if (size < 0) return -1;
    if (static_cast<std::uint64_t>(size) > limit) {
        problem_ = "member '" + member + "' is larger than its target";
        return -1;
    }
    if (read_current(zip_of(zip_), static_cast<std::uint64_t>(size), out) != 0) {
        out->clear();
        problem_ = "member '" + member + "' is damaged (size or CRC-32)";
        return -1;
    }
    return 0;
}

int qfw_archive_read_info(qfw_archive* archive, const char* path) {
    return archive ? archive->read_info(path) : -1;
}

int qfw_read_fwinfo(qfw_archive* archive, qfw_fwinfo* out) {
    *out = qfw_fwinfo{};
    qfw_lock lock;
    if (!lock.taken()) return 1;
    if (!archive || !archive->has_info()) return 0;
    const qfw_info& info = archive->info();
    const std::string* version = info.find("fwinfo", "version");
    fw_version v;
    if (!version || parse_version_string(version->c_str(), &v) < 0) return 0;
    out->version_text = *version;
    out->major = v.major;
    out->minor = v.minor;
    out->micro = v.micro;
    out->revision = v.revision;
    if (const std::string* s = info.find("fwinfo", "name")) out->name = *s;
    if (const std::string* s = info.find("fwinfo", "desc")) out->description = *s;
    if (const std::string* s = info.find("fwinfo", "date"))
        parse_date_yyyymmdd(s->c_str(), &out->year, &out->month, &out->day);
    if (const std::string* s = info.find("fwinfo", "rev"))
        out->rev = static_cast<std::uint32_t>(std::strtoul(s->c_str(), nullptr, 10));
    out->present = true;
    return 0;
}

std::string match_part_section(const std::vector<std::string>& sections,
                               const std::string& part_number) {
    std::string best;
    for (const std::string& s : sections) {
        if (s.size() > part_number.size() + 1) continue;
        if (s.size() == part_number.size() + 1 && s.back() != '.') continue;
        bool fits = true;
        for (std::size_t i = 0; i < s.size() && fits; ++i) {
            if (s[i] == '.') continue;
            fits = i < part_number.size() &&
                   std::tolower(static_cast<unsigned char>(s[i])) ==
                       std::tolower(static_cast<unsigned char>(part_number[i]));
        }
        if (!fits || s.size() <= best.size()) continue;
        best = s;
        if (s.size() == part_number.size()) break;
    }
    return best;
}

int qfw_select_part(qfw_archive* archive, qfw_part* part, const char* name, const char* part_number,
                    std::uint32_t component) {
    if (!archive || !part || component >= part_kind_count) return -1;
    const component_keys& keys = components[component];
    std::string section;
    const std::string *file = nullptr, *version = nullptr, *format = nullptr, *ecc = nullptr,
                      *nor = nullptr;
    {
        qfw_lock lock;
        if (!lock.taken() || !archive->has_info()) return -1;
        const qfw_info& info = archive->info();
        if (name)
            for (const std::string& s : info.sections())
                if (equal_blind(s, name)) {
                    section = s;
                    break;
                }
        if (section.empty() && part_number)
            section = match_part_section(info.sections(), part_number);
        if (section.empty()) return -1;
        file = info.find(section, keys.file);
        version = info.find(section, keys.version);
        if (keys.format) format = info.find(section, keys.format);
        if (keys.ecc) ecc = info.find(section, keys.ecc);
        if (keys.nor) nor = info.find(section, keys.nor);
    }
    // The dictionary is not changed after the open, so the values stay valid.
    if (!file) return -1;
    part->member = *file;
    parse_version_string(version ? version->c_str() : nullptr, &part->version);
    switch (component) {
        case part_controller:
        case part_dp:
            part->format =
                format && equal_blind(*format, "bin") ? qfw_format_bin : qfw_format_other;
            part->ecc = ecc_value(ecc);
            part->nor_address = hex_address(nor);
            break;
        case part_uefi:
        case part_nce:
        case part_ecc1: part->nor_address = hex_address(nor); break;
        case part_smp:
        case part_smbbase:
            part->format = qfw_format_mcu;
            if (part->version.kind == fw_version_revision) {
                const std::uint32_t r = part->version.revision;
                part->version.major = r >> 16 & 0xFF;
                part->version.minor = r >> 8 & 0xFF;
                part->version.micro = r & 0xFF;
                part->version.kind = fw_version_four;
            }
            break;
        default: part->format = qfw_format_other; break;
    }
    part->component = component;
    return 0;
}

int qfw_load_part(qfw_archive* archive, qfw_part* part, const char* name, const char* part_number,
                  std::uint32_t component, std::uint64_t limit) {
    if (qfw_select_part(archive, part, name, part_number, component) != 0) return -1;
    if (archive->read_member(part->member, limit, &part->image) != 0) {
        part->image.clear();
        part->size = 0;
        return -1;
    }
    part->size = static_cast<std::uint32_t>(part->image.size());
    fw_version from_name;
    parse_version_string(part->member.c_str(), &from_name);
    merge_version(&part->version, &from_name);
    return 0;
}

std::int64_t qfw_member_size(qfw_archive* archive, const std::string& member) {
    return archive ? archive->member_size(member) : -1;
}

bool qfw_info_key(qfw_archive* archive, const std::string& section, const std::string& key,
                  std::string* out) {
    out->clear();
    qfw_lock lock;
    if (!lock.taken() || !archive || !archive->has_info()) return false;
    const std::string* v = archive->info().find(section, key);
    if (!v) return false;
    *out = *v;
    return true;
}

}  // namespace kbl
