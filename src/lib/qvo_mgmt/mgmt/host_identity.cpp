#include "lib/qvo_mgmt/mgmt/host_identity.h"

#include <atomic>

namespace qvo {

std::uint64_t g_supported_command_types = 0;

namespace {

std::shared_ptr<const std::string> holder;

}  // namespace

void set_host_uuid(std::shared_ptr<const std::string> uuid) {
    std::atomic_store(&holder, std::move(uuid));
}

std::string host_uuid() {
    const auto current = std::atomic_load(&holder);
    return current ? *current : std::string();
}

}  // namespace qvo
