#include "driver/control/pci_requests.h"

#include <cerrno>
#include <cstring>

#include "driver/control/control_caller.h"
#include "driver/control/control_ioctl.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_io.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_user_span.h"

namespace qvo::driver {

namespace {

constexpr std::size_t record_bytes = 40;
constexpr std::uint32_t widths[] = {1, 2, 4};

int access(card_control* card, bool write, std::uint8_t* r) {
    const std::uint32_t offset = le_get<std::uint32_t>(r, 16);
    const std::int32_t width = static_cast<std::int32_t>(le_get<std::uint32_t>(r, 20));
    if (width < 0 || width > 2 || static_cast<std::int32_t>(le_get<std::uint32_t>(r, 24)) != 1 ||
        offset > 4095 || !card->port_device)
        return -EINVAL;
    if (write && !control_caller_is_administrator()) return -EPERM;
    const std::uint32_t length = widths[width];
    std::uint8_t value[4] = {};
    std::memcpy(value, r + 32, length);
    // A byte or a word of 0 is refused; a 16-bit 0 may be written.
    if (write && width != 1 && le_get<std::uint32_t>(value, 0) == 0) return -EINVAL;
    const auto status = kqvo_pci_config_rw(card->port_device, write, value, offset, length);
    if (status != 0) return kqvo_ntstatus_to_errno(status);
    if (!write) std::memcpy(r + 32, value, length);
    return 0;
}

int request(card_control* card, bool write, std::uint64_t user) {
    std::uint8_t r[record_bytes];
    if (control_copy_from_user(r, user, sizeof r) != 0) return -EFAULT;
    const int rc = access(card, write, r);
    le_put<std::uint32_t>(r, 24, rc == 0 ? 1 : 0);
    return control_copy_to_user(user, r, sizeof r) != 0 ? -EFAULT : rc;
}

}  // namespace

int pci_req_config_read(card_control* card, std::uint64_t user) {
    return request(card, false, user);
}

int pci_req_config_write(card_control* card, std::uint64_t user) {
    return request(card, true, user);
}

}  // namespace qvo::driver
