#include "driver/disk/disk_identity.h"

#include <cstdio>

namespace qvo::driver {

namespace {

constexpr std::size_t text_limit = 128;

void append_limited(std::string* text, const std::string& more) {
    if (text->size() < text_limit) text->append(more, 0, text_limit - text->size());
}

}  // namespace

std::uint64_t kqvo_disk_capacity_10gb(std::uint64_t bytes) {
    return bytes / 10000000000ULL * 10;
}

std::string kqvo_disk_device_id(std::uint64_t capacity_10gb) {
    char name[64];
    std::snprintf(name, sizeof name, "_Tarvex__%lluGB______",
                  static_cast<unsigned long long>(capacity_10gb));
    return "PCIE\\DiskVeltranoIO" + std::string(name).substr(0, 16) + "0001";
}

std::string kqvo_disk_description_text(const std::string& product_name, std::uint32_t model,
                                       std::uint32_t port, std::uint64_t capacity_10gb,
                                       bool* defaulted) {
    std::string text = product_name.substr(0, text_limit);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    *defaulted = text.empty();
    if (text.empty()) text = "Tarvex";
    if (model == 2 || model == 4 || model == 5 || model == 14) {
        append_limited(&text, ", Port " + std::to_string(port));
        append_limited(&text, ", Tarvex " + std::to_string(capacity_10gb) + "GB");
    }
    return text;
}

std::string kqvo_disk_location_text(std::uint32_t bus, std::uint32_t ui_number,
                                    const std::string& uuid_text) {
    char text[200];
    if (ui_number != 0)
        std::snprintf(text, sizeof text, "PCI bus %u, PCI slot %u, SN %s", bus, ui_number,
                      uuid_text.c_str());
    else
        std::snprintf(text, sizeof text, "PCI bus %u, SN %s", bus, uuid_text.c_str());
    return text;
}

}  // namespace qvo::driver
