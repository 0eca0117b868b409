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

// Resets the controller's command-queue slots (each slot's 512-byte block:
// 1 to its word at 0x64, then 2 to its control word at 0x00): one slot,
// or, on a controller whose version register (0x1200) reads 7 in its low
// 7 bits, the count in bits 8-11 of its configuration register (0x1238),
// 16 when those read 0. For leaving the working power state, removal and a
// failed start. Returns the slots reset.
unsigned ctrl_reset_queues(const ctrl_regs& regs);

}  // namespace qvo::driver
