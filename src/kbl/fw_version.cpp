// Version texts, merges and comparisons of firmware images.
#include "kbl/fw_version.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kbl {

namespace {

constexpr std::size_t max_version_text = 128;
constexpr int max_tokens = 10;
constexpr std::uint32_t revision_mask = 0x3FFFFFFF;

// Reads one whole token with C's base prefixes (0x hexadecimal, 0 octal).
bool read_number(const std::string& token, std::uint32_t* out) {
    if (token.empty() || token[0] == '-' || token[0] == '+' || token[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(token.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFul) return false;
    *out = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace

int parse_version_string(const char* text, fw_version* out) {
    out->kind = fw_version_none;
    if (!text || !*text) return -1;
    std::string s(text, strnlen(text, max_version_text));
    if (const auto underscore = s.rfind('_'); underscore != std::string::npos)
        s.erase(0, underscore + 1);

    std::uint32_t numbers[max_tokens] = {};
    int count = 0;
    std::size_t start = 0;
    while (count < max_tokens) {
        const std::size_t dot = s.find('.', start);
        const std::string token =
            s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!read_number(token, &numbers[count])) break;
        ++count;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    switch (count) {
        case 1:
            out->revision = numbers[0];
            out->kind = fw_version_revision;
            break;
        case 3:
        case 4:
            out->major = numbers[0];
            out->minor = numbers[1];
            out->micro = numbers[2];
            if (count == 4) out->revision = numbers[3];
            out->kind = count == 4 ? fw_version_four : fw_version_three;
            break;
        default: return -1;
    }
    return out->kind;
}

void merge_version(fw_version* into, const fw_version* from) {
    if (!into || !from) return;
    switch (from->kind) {
        case fw_version_four: *into = *from; break;
        case fw_version_three:
            into->major = from->major;
            into->minor = from->minor;
            into->micro = from->micro;
            if (into->kind == fw_version_none)
                into->kind = fw_version_three;
            else if (into->kind == fw_version_revision)
                into->kind = fw_version_four;
            break;
        case fw_version_revision:
            into->revision = from->revision;
            if (into->kind == fw_version_none)
                into->kind = fw_version_revision;
            else if (into->kind == fw_version_three)
                into->kind = fw_version_four;
            break;
        default: break;
    }
}

int parse_date_yyyymmdd(const char* text, int* year, int* month, int* day) {
    if (!text || std::strlen(text) != 8) return 1;
    const auto field = [text](int from, int length) {
        return static_cast<int>(std::strtol(
            std::string(text + from, static_cast<std::size_t>(length)).c_str(), nullptr, 10));
    };
    if (year) *year = field(0, 4);
    if (month) *month = field(4, 2);
    if (day) *day = field(6, 2);
    return 0;
}

std::string version_text(const fw_version& v) {
    switch (v.kind) {
        case fw_version_revision: return std::to_string(v.revision);
        case fw_version_three:
        case fw_version_four: {
            std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                            std::to_string(v.micro);
            if (v.kind == fw_version_four) s += "." + std::to_string(v.revision);
            return s;
        }
        default: return "";
    }
}

bool version_newer(const fw_version& image, const fw_version& current) {
    if (image.kind == fw_version_none) return false;
    if (image.kind == fw_version_revision || current.kind == fw_version_revision)
        return (image.revision & revision_mask) > (current.revision & revision_mask);
    const std::uint32_t a[] = {image.major, image.minor, image.micro, image.revision};
    const std::uint32_t b[] = {current.major, current.minor, current.micro, current.revision};
    for (int i = 0; i < 4; ++i)
        if (a[i] != b[i]) return a[i] > b[i];
    return false;
}

fw_version unpack_version(std::uint32_t packed, std::uint32_t revision) {
    fw_version v;
    v.major = packed >> 20 & 0x3FF;
    v.minor = packed >> 10 & 0x3FF;
    v.micro = packed & 0x3FF;
    v.revision = revision;
    v.kind = fw_version_four;
    return v;
}

std::uint32_t pack_version(const fw_version& v) {
    return (v.major & 0x3FF) << 20 | (v.minor & 0x3FF) << 10 | (v.micro & 0x3FF);
}

}  // namespace kbl
