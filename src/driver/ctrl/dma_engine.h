// The controller's DMA engine: started when the channel gives the
// controller its command queue, stopped and reset on the card's way down
// (channel stop, a failed channel, teardown).
//
// Registers (offsets in the controller register block), the three control
// registers in the order the engine is stopped:
//   0x110C fetch control, 0x1110 second control, 0x1114 third control.
// Each takes 0xF903 (start), 0xFA02 (stop request), 0x800000 (reset) and 0
// (idle); read, bits 0x600 say a stop is still in progress and bit 23 a
// reset. A stopped engine takes no more command-queue slots; a reset starts
// the queue over at slot 0.
//
// A stop that does not finish after 10 waits of 10 ms is left as it is and
// the sequence goes on: the way down always completes.
//
// Thread safety: start and reset run on the card's start-up and stop paths
// and on a failing channel, with the channel worker stopped or failing;
// `queues_started` is read and written there only.
#pragma once

#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

inline constexpr std::uint32_t dma_start = 0xF903;
inline constexpr std::uint32_t dma_stop = 0xFA02;
inline constexpr std::uint32_t dma_reset = 0x800000;
inline constexpr std::uint32_t dma_busy_bits = 0x600;
inline constexpr unsigned dma_max_waits = 10;

// Starts the engine (each control register given the start command) and
// marks the queues started. The command queue and the record rings are
// given to the controller before, by the channel's own steps.
void ctrl_queues_start(nand_dev* nd);
// Stops and resets the engine when it was started: per control register,
// stop (waiting while busy), reset (waiting while in reset), idle; then the
// queues count as not started. Always 0 (the bring-up table's shape).
int ctrl_engine_reset(nand_dev* nd);

}  // namespace qvo::driver
