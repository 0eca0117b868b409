// The NAND interface timing report of the controller state dump: each bus
// cycle pair read back from the timing registers with its length, clock and
// throughput, the other timing registers, and, on controllers without a bank
// engine, the command times in clock ticks and nanoseconds.
//
// Thread safety: reads registers only; callable whenever the card's
// registers are mapped.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"
#include "driver/ctrl/nand_part.h"

namespace qvo::driver {

// Where report lines go: one call per line, each ending in a newline.
struct dump_sink {
    void (*write)(void* context, const char* line) = nullptr;
    void* context = nullptr;
};

// `bytes_per_cycle` scales the throughput column; `t` says which optional
// register groups the controller has and its NAND clock.
void nand_timing_print(nand_dev* nd, const nand_timing* t, unsigned bytes_per_cycle, const dump_sink& sink);

}  // namespace qvo::driver
