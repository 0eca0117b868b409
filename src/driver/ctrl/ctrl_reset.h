// Taking the controller: flushing an incomplete reset, the hardware lock
// (register 0x10D8, from firmware 8.7.2 on), the reset itself and the
// set-up of the hardware queues (left disabled until the card starts).
//
// REQUIRES: runs alone in the card's D0 entry, before the pipeline device
// exists. Register writes are followed by full barriers.
#pragma once

#include "driver/ctrl/ctrl_regs.h"

namespace qvo::driver {

// `name` is the control record's name for messages.
void ctrl_hw_lock_and_reset(const ctrl_regs& regs, const char* name, unsigned hardware_queues);
// The hardware queue count: bits 8-11 of 0x1238 (0 meaning 16) for hardware
// code 7 with multiple queues enabled, else 1.
unsigned ctrl_hardware_queue_count(const ctrl_regs& regs);

}  // namespace qvo::driver
