// The NAND part table and the interface timing: which part is behind the
// pads (by its identity bytes), its geometry, the timing records of the
// three timing classes, the command timing rows, the ONFi mode, the NAND
// clock generator (MMCM, programmed through the DRP port at registers
// 0x1004/0x1008) and the timing registers.
//
// REQUIRES: runs in channel configuration, alone on the card.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

struct nand_part_row {
    const char* name;
    std::uint8_t id[6];
    std::uint8_t id_length;
    std::uint8_t part_class;
};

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

const nand_part_row* nand_part_find(const std::uint8_t* id, unsigned length);
// The part table's row `index`; null outside the table.
const nand_part_row* nand_part_at(int index);
void timing_defaults_load(nand_timing* t);
// 0 or -1024 (an unsupported part). Keeps the identified part's row index
// in the device (-1 when no part is identified).
int nand_identify(nand_dev* nd, nand_timing* t, const std::uint8_t* id, unsigned length);
int nand_part_configure(nand_dev* nd, nand_timing* t, const nand_part_row* row);
const cmd_timing_row* cmd_timing_select(const std::uint8_t* id, unsigned default_row);
bool onfi_timing_select(nand_dev* nd, nand_timing* t);
bool mmcm_program(nand_dev* nd, nand_timing* t, std::uint32_t period_ps, std::uint32_t delay_ps,
                  std::uint32_t third_word, bool clock_delay);
bool drp_modify(nand_dev* nd, std::uint32_t address, std::uint32_t value, std::uint32_t mask);
void timing_registers_program(nand_dev* nd, const nand_timing* t, bool command_timeouts);
std::uint32_t page_addr_remap(const nand_timing* t, std::uint32_t row);
void part_eq_apply(const nand_dev* nd, nand_timing* t);

}  // namespace qvo::driver
