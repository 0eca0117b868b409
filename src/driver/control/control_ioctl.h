// The control request interface: request numbers in the Linux _IOC layout
// (bits 30-31 direction: 1 to the driver, 2 from the driver; bits 16-29
// record size; bits 8-15 type 0x68; bits 0-7 index), the two admission lists
// (lock mode and minimal mode), and the dispatch of one request to its
// handler. The whole 32-bit number is the key: the right index with another
// size or direction is another, unknown, request.
//
// Results: 0 or a positive count on success, a negative errno otherwise;
// -25 for a number no table holds (the ioctl entry then tries its
// last-resort requests). Requests whose handlers are not built yet answer -95.
//
// Thread safety: control_ioctl holds no lock of its own; handlers take the
// locks their records need. Many requests run at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "control_api/request_number.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/port/kqvo_user_span.h"

namespace qvo::kernel {
struct device;
}

namespace qvo::driver {

struct kinfo_node;
struct kqvo_card_context;

// The card as the control requests see it.
struct card_control {
    pipeline_dev* pd = nullptr;
    std::uint8_t bus = 0, device = 0, function = 0;
    std::uint16_t vendor_id = 0, device_id = 0, subsystem_vendor_id = 0, subsystem_id = 0;
    char bus_id[32] = {};  // "0000:05:00.0"
    kinfo_node* kinfo_dir = nullptr;
    qvo::kernel::device* port_device = nullptr;  // the card's PCI function; null without one
};

// The request numbers' encoding, shared with the device library.
using qvo::control_api::ioc_none;
using qvo::control_api::ioc_read;
using qvo::control_api::ioc_write;
inline constexpr std::uint32_t ioc_read_write = qvo::control_api::ioc_both;

constexpr std::uint32_t ioc_number(std::uint32_t dir, std::uint32_t size, std::uint32_t type, std::uint32_t nr)
{
    return qvo::control_api::request_number(dir, type, nr, size);
}
constexpr std::uint32_t veltra_ioc(std::uint32_t dir, std::uint32_t size, std::uint32_t nr)
{
    return qvo::control_api::request_number(dir, qvo::control_api::ioc_type_driver, nr, size);
}

// The ioctl entry's decoding of a Windows control code (device type, access
// bits, function 0x800 + index) and the caller's input length.
std::uint32_t control_code_to_request(std::uint32_t control_code, std::uint32_t input_length);

bool lock_mode_admits(std::uint32_t number);
bool minimal_mode_admits(std::uint32_t number);

using control_handler = int (*)(card_control* card, std::uint64_t user_buffer);
// A last-resort request of the control device; `peer` is the requesting
// process.
using last_resort_handler = int (*)(kqvo_card_context* context, std::uint64_t user_buffer, int peer);

struct control_request_row {
    std::uint32_t number;
    const char* name;
    bool management;    // reached through the management table
    bool lock_mode;     // admitted in lock mode
    bool minimal_mode;  // admitted in minimal mode
    control_handler handler;          // null: see `result`
    last_resort_handler last_resort;  // the control device's own requests
    int result;  // -25 unsupported (and last resort), -22 refused, -95 not built
};

// The table, generated from the control-request contract's table.
extern const control_request_row control_request_table[];
extern const std::size_t control_request_count;

// The row for a number, or null.
const control_request_row* control_request_find(std::uint32_t number);

int control_ioctl(card_control* card, std::uint32_t number, std::uint64_t user_buffer);


}  // namespace qvo::driver
