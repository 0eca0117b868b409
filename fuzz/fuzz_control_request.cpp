// Control requests on a card's control device, one at a time, in process:
// the driver host (driver entry, one simulated card of the default
// description) is brought up once, and each input is one DeviceIoControl
// through the control socket into the driver's dispatch, whose copies read
// and write this process's buffer.
//
// Input: byte 0 the direction bits, byte 1 the request number, bytes 2-3 the
// record size declared (the input length), bytes 4-5 the buffer's length,
// then the buffer's contents (zero-filled to its length).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/card/kqvo_driver.h"
#include "fuzz_support.h"
#include "platform/card/sim_card.h"
#include "platform/kernel/host.h"
#include "platform/kernel/registry_view.h"
#include "platform/win32/device_io.h"

namespace {

struct running_host {
    qvo::kernel::driver_host host;
    HANDLE device = INVALID_HANDLE_VALUE;
};

running_host* start_host() {
    qvo::fuzz::scratch_dir();
    auto* running = new running_host;  // lives until the process ends
    if (!qvo::kernel::nt_success(
            running->host.load(kqvo_driver_entry, qvo::kernel::driver_service_path)) ||
        !qvo::kernel::nt_success(running->host.add_card(
            std::make_shared<qvo::card::sim_card>(qvo::card::card_description{}))))
        std::abort();
    running->device = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
    if (running->device == INVALID_HANDLE_VALUE) std::abort();
    return running;
}

std::uint16_t u16_at(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static running_host* running = start_host();
    if (size < 6) return 0;
    const std::uint32_t direction = data[0] & 3;
    const std::uint32_t number = data[1];
    const std::uint32_t declared = u16_at(data + 2);
    const std::size_t length = u16_at(data + 4);
    std::vector<std::uint8_t> buffer(length);
    if (length && size > 6) std::memcpy(buffer.data(), data + 6, std::min(length, size - 6));
    // A control code as the device library builds it: type 0x68, access by
    // direction, function 0x800 + number, method neither.
    const std::uint32_t code = 0x68u << 16 | direction << 14 | (0x800u + number) << 2 | 3u;
    DWORD returned = 0;
    (void)DeviceIoControl(running->device, code, buffer.data(),
                          std::min<std::uint32_t>(declared, length), buffer.data(),
                          static_cast<DWORD>(length), &returned, nullptr);
    return 0;
}
