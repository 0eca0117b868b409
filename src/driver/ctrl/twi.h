// The card's management two-wire bus, driven bit by bit through register
// 0x10AC: bit 0 enable, bit 1 clock (1 released), bit 2 data (1 released),
// bit 3 clock seen, bit 4 data seen. Bytes go most significant bit first; a
// device acknowledges with data low. Memory offset i goes to address byte
// base + 2 x (i / 256), register i mod 256.
//
// REQUIRES: callers hold the card's management-processor bus lock around
// every transaction. Results are 0 or -1 (a missing acknowledge); every
// transaction ends with a stop and the enable bit clear, also on failure.
#pragma once

#include <cstdint>

#include "driver/ctrl/ctrl_regs.h"

namespace qvo::driver {

int twi_start(const ctrl_regs& regs);
int twi_stop(const ctrl_regs& regs);
void twi_bit_write(const ctrl_regs& regs, unsigned bit);
unsigned twi_bit_read(const ctrl_regs& regs);
// Sends a byte and returns the acknowledge bit (0 acknowledged).
unsigned twi_byte_write(const ctrl_regs& regs, std::uint8_t byte);
int twi_byte_read(const ctrl_regs& regs, std::uint8_t* out, unsigned acknowledge);
// Opens a transaction: enable, release both lines, start.
void twi_open(const ctrl_regs& regs);
// Ends one: stop, clear enable.
void twi_close(const ctrl_regs& regs);

int twi_reg_write(const ctrl_regs& regs, std::uint8_t device, std::uint8_t reg, std::uint8_t value);
int twi_reg_read(const ctrl_regs& regs, std::uint8_t device, std::uint8_t reg, std::uint8_t* out);
int twi_mem_write(const ctrl_regs& regs, std::uint8_t device, const std::uint8_t* data, unsigned length);
int twi_mem_read(const ctrl_regs& regs, std::uint8_t device, unsigned offset, std::uint8_t* buffer,
                 unsigned length);

}  // namespace qvo::driver
