// The card's disk removed through the device tree.
#include "kbl/os_disk_removal.h"

#include <strings.h>
#include <cstdio>

#include "kbl/control_device.h"
#include "kbl/record.h"
#include "platform/storage/device_tree.h"

namespace kbl {
namespace {
constexpr std::size_t disk_identity_offset = 552;
}  // namespace

std::string guid_text(const std::uint8_t* b) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  get<std::uint32_t>(b, 0), get<std::uint16_t>(b, 4), get<std::uint16_t>(b, 6),
                  b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

bool instance_id_names(const std::string& id, const std::string& identity) {
    if (id.size() <= identity.size()) return false;
    const std::size_t start = id.size() - identity.size();
    return id[start - 1] == '\\' && start - 1 > 0 &&
           strcasecmp(id.c_str() + start, identity.c_str()) == 0;
}

std::uint32_t remove_os_disk(std::int32_t device_handle) {
    std::uint8_t info[sizeof(api::card_info_record)] = {};
    if (request(device_handle, req::get_card_info, info) < 0) return os_error_device_not_found;
    const std::string identity = guid_text(info + disk_identity_offset);
    for (const qvo::storage::tree_interface& card : qvo::storage::card_interfaces()) {
        for (const qvo::storage::tree_child& child : card.children) {
            if (instance_id_names(child.instance_id, identity))
                return qvo::storage::remove_child(child.instance_id);
        }
    }
    return ERROR_NO_MORE_ITEMS;
}

}  // namespace kbl
