// Card start-up: from a mapped register window to a started device.
//
//   ctrl_configure (D0 entry): control record, hardware lock and reset,
//       pipeline device with a card number, controller bring-up;
//   ctrl_start (after interrupts): hardware queues enabled; the port layer
//       then creates the control device, which calls nand_dev_start;
//   ctrl_release (D0 exit to D3): everything torn down.
//
// Controller bring-up decides whether the card runs in minimal mode (control
// device only, no data path) and why: `minimal_mode_flags` bit 0 plus one
// bit per reason; `minimal_mode_report` maps them for the device-state
// request.
//
// Thread safety: power callbacks are serialised per card by the framework.
// The started-device list and the adapter serial list each have a mutex;
// nand_dev_for_each only tries the list's mutex.
#pragma once

#include <cstdint>

#include "driver/ctrl/card_number.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

struct ctrl_record {
    char name[256] = {};
    ctrl_regs regs;
    unsigned hardware_queues = 1;
    pipeline_dev* pipeline = nullptr;
    card_number_registry* registry = nullptr;
};

// The device-state record's minimal-mode fields.
struct minimal_mode_state {
    std::uint32_t reason_bits = 0;
    std::uint8_t minimal = 0;
};

// 0 with `*out`, or a negative errno; nothing stays allocated on failure.
// `card_number` is the number the card's device already holds (taken at
// device add, so cards started together keep the order they were added
// in), or -1 to take the lowest free number here and give it back at
// release.
int ctrl_configure(const char* location, const ctrl_regs& regs, ctrl_record** out,
                   std::int64_t card_number = -1);
// -22 without a record; enables the hardware queues.
int ctrl_start(ctrl_record* ctrl);
void ctrl_release(ctrl_record* ctrl);

int ctrl_bring_up(pipeline_dev* pd);
// Starts the data channel unless the card is in minimal mode and puts the
// device on the started list: 0 or a negative errno.
int nand_dev_start(pipeline_dev* pd);
void nand_dev_stop(pipeline_dev* pd, bool shutdown);
// Calls `fn` for each started device until one returns non-zero; -16 when
// the list is busy.
int nand_dev_for_each(int (*fn)(pipeline_dev* pd, void* user), void* user);

void minimal_mode_report(const pipeline_dev* pd, int startup_error, minimal_mode_state* out);
void worn_range_check(nand_dev* nd);

// The driver-wide state of controller management: the adapter serial list.
int ctrl_driver_init();
void ctrl_driver_fini();

}  // namespace qvo::driver
