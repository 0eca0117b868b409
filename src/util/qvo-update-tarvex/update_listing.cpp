// The archive listing.
#include "util/qvo-update-tarvex/update_listing.h"

#include <strings.h>

#include <cstdio>
#include <string>

namespace qvo::update_tool {

namespace {

constexpr int part_width = 28, type_width = 8, version_width = 18;

std::string version_cell(kbl::qfw_archive& archive, const std::string& section,
                         std::uint32_t kind) {
    std::string text;
    kbl::qfw_info_key(&archive, section, kbl::update_part_version_key(kind), &text);
    kbl::fw_version v;
    const int parsed = kbl::parse_version_string(text.c_str(), &v);
    char cell[64];
    if (parsed == kbl::fw_version_revision && (kind == kbl::part_smp || kind == kbl::part_smbbase))
        std::snprintf(cell, sizeof cell, "%u.%u.%u.%u", v.revision >> 16 & 255,
                      v.revision >> 8 & 255, v.revision & 255, v.revision);
    else if (parsed == kbl::fw_version_three)
        std::snprintf(cell, sizeof cell, "%u.%u.%u", v.major, v.minor, v.micro);
    else if (parsed == kbl::fw_version_four)
        std::snprintf(cell, sizeof cell, "%u.%u.%u.%u", v.major, v.minor, v.micro, v.revision);
    else if (parsed == kbl::fw_version_revision)
        std::snprintf(cell, sizeof cell, "%u", v.revision);
    else if (parsed == -1)
        std::snprintf(cell, sizeof cell, "Invalid");
    else
        std::snprintf(cell, sizeof cell, "Unknown");
    return std::string(cell).substr(0, version_width);
}

}  // namespace

void update_print_archive(kbl::qfw_archive& archive) {
    kbl::qfw_fwinfo info;
    kbl::qfw_read_fwinfo(&archive, &info);
    if (info.present) {
        std::printf("Firmware Archive Information:\n");
        std::printf("  Name = %s\n", info.name.c_str());
        std::printf("  Description = %s\n", info.description.c_str());
        std::printf("  Version = %d.%d.%d.%d\n", static_cast<int>(info.major),
                    static_cast<int>(info.minor), static_cast<int>(info.micro),
                    static_cast<int>(info.revision));
        std::printf("  Revsion = %d\n", static_cast<int>(info.rev));
        std::printf("  Date = %02d/%02d/%04d\n\n", info.month, info.day, info.year);
    }
    std::printf("Available firmware:\n");
    std::printf("  %-*s %-*s %-*s %s\n", part_width, "Part Number Or Firmware ID", type_width,
                "Type", version_width, "Version", "File");
    for (const std::string& section : archive.info().sections()) {
        if (strcasecmp(section.c_str(), "general") == 0) continue;
        for (std::uint32_t kind = 0; kind < kbl::part_kind_count; ++kind) {
            std::string file;
            if (!kbl::qfw_info_key(&archive, section, kbl::update_part_file_key(kind), &file))
                continue;
            if (!archive.has_member(file)) continue;
            std::printf("  %-*s %-*s %-*s %s\n", part_width, section.c_str(), type_width,
                        kbl::update_part_name(kind), version_width,
                        version_cell(archive, section, kind).c_str(), file.c_str());
            std::fflush(stdout);
        }
    }
}

}  // namespace qvo::update_tool
