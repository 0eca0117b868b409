// The NAND interface timing and part geometry as the part table gives them:
// the timing records of the three timing classes, the command timing row,
// the clock and the part's rows, pages, dies and planes. Filled by NAND
// identification (nand_part.h) and kept by channel configuration.
#pragma once

#include <cstdint>

namespace qvo::driver {

// Interface timing record of one timing class (48 bytes in the card's
// layout; kept as named fields here).
struct timing_record {
    std::uint32_t timing_class;
    std::uint8_t read_a, read_00, read_b, write_a, write_b, cmd_a, cmd_00, cmd_b, addr_a, addr_b, ce_a, ce_b;
    std::uint8_t tccs, tadl;
    std::uint8_t select[3];
    std::uint32_t data_busy;
    std::uint8_t tcad;
    std::uint8_t misc[3];  // record offsets 29, 30, 31
    std::uint16_t delay1_ns, feature_ns, tadl2_ns, preamble0_ns, preamble1_ns;
    std::uint32_t bus_hold;
};

struct cmd_timing_row {
    std::uint32_t id_word;  // identity bytes 1-4
    std::uint8_t id5;
    std::uint8_t row_class;  // 0 or 1; 3 ends the table
    std::uint32_t read_ns, program_ns, erase_ns, fourth_ns, status_ns, read_timeout_ns, program_timeout_ns,
        erase_timeout_ns;
};

struct nand_timing {
    timing_record records[3];
    std::uint32_t clock_period_ps = 0;
    std::uint32_t clock_delay_ps = 0;
    std::uint32_t third_word = 0;
    unsigned selector = 0;
    const cmd_timing_row* command_row = nullptr;
    std::uint32_t clock_hz = 125000000;
    std::uint32_t clock2_hz = 200000000;
    std::uint8_t part_class = 0;
    unsigned row_bits = 11, page_bits = 9, blocks_per_unit = 0, pages_per_block = 0, dies_per_target = 1, planes = 1;
    bool two_plane = false;
    bool remap = false;
    bool clock_programming = true;
    bool timing_switching = true;
    bool bank_engine = false;
    bool eq_registers = false;  // the controller has the equalization registers (0x2600...)
    unsigned onfi_mode = 0;
    std::uint8_t bytes_per_cycle[2] = {1, 1};
    std::uint8_t part_eq[7] = {};
    std::uint8_t signature[4] = {};
};

}  // namespace qvo::driver
