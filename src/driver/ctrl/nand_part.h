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
#include "driver/ctrl/nand_timing.h"

namespace qvo::driver {

struct nand_part_row {
    const char* name;
    std::uint8_t id[6];
    std::uint8_t id_length;
    std::uint8_t part_class;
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
