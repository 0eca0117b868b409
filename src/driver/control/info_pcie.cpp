// The PCIe requests: the card's link (speed, width, slot power) and its
// device error status, read from its configuration space. A card the bus
// has not enumerated, or one without a PCI Express capability, answers
// -25.
#include <cerrno>
#include <cstring>

#include "control_api/control_records.h"
#include "driver/control/info_requests.h"
#include "driver/ctrl/pcie_caps.h"

namespace qvo::driver {

namespace {

namespace api = qvo::control_api;

pcie_config config_of(const card_control* card) {
    pcie_config c = pcie_config_of_device(card->port_device);
    c.bus = card->bus;
    c.device = card->device;
    c.function = card->function;
    c.subsystem_vendor_id = card->subsystem_vendor_id;
    return c;
}

// The caller's buffer is checked before anything is read from the card;
// the record then starts from zeros with the card's address.
template <typename Record>
int record_start(const card_control* card, std::uint64_t user, Record* r) {
    if (!card->pd->bus_present || !card->port_device) return -ENOTTY;
    if (control_copy_from_user(r, user, sizeof *r) != 0) return -EFAULT;
    std::memset(r, 0, sizeof *r);
    r->bus = card->bus;
    r->device = card->device;
    r->function = card->function;
    return 0;
}

}  // namespace

int info_pcie_caps(card_control* card, std::uint64_t user) {
    api::pcie_caps_record r;
    if (int rc = record_start(card, user, &r); rc != 0) return rc;
    pcie_info info;
    if (pcie_caps_read(config_of(card), &info) != 0) return -ENOTTY;
    static_assert(sizeof info == 24);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&r) + 16, &info, sizeof info);
    return control_copy_to_user(user, &r, sizeof r) != 0 ? -EFAULT : 0;
}

int info_pcie_errors(card_control* card, std::uint64_t user) {
    api::pcie_errors_record r;
    if (int rc = record_start(card, user, &r); rc != 0) return rc;
    if (pcie_error_status(config_of(card), &r.error_bits) != 0) return -ENOTTY;
    return control_copy_to_user(user, &r, sizeof r) != 0 ? -EFAULT : 0;
}

}  // namespace qvo::driver
