// The NAND bus in manual mode, for controllers without a bank engine: the
// driver drives the bus cycle by cycle and reads one byte per pad back.
//   0x2280 manual mode: 1 on, 0 off (cycles are ignored while off);
//   0x2284 bus word: chip in bits 28-31, byte in bits 16-23, strobes in
//          bits 0-15: 0x100 chip enable, 0x20 command latch, 0x10 address
//          latch, bit 0 write (latches on its rising edge), bit 1 read
//          (the next output byte on its rising edge);
//   0x22A8.. read data: one byte per pad, four pads a word, pad 0 low.
// Chip n is bank n - 1. Commands: 0x90 read identity (address 0), 0x70
// status, 0xEE get feature (address: feature), 0xEF set feature (address,
// then four data bytes), 0xFF reset. Pads and chips the card does not have
// read 0xFF.
//
// Thread safety: none of its own; the card's lock serialises every call.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/card/card_description.h"

namespace qvo::card {

class nand_bus {
public:
    explicit nand_bus(const card_description& description) : description_(description) {}

    // Takes a write to 0x2280 or 0x2284; false for any other register.
    bool register_write(std::uint32_t offset, std::uint32_t value);
    // The read data word at 0x22A8 + 4 i (i below 8); false for any other.
    bool register_read(std::uint32_t offset, std::uint32_t* value) const;
    void reset();

private:
    void latch(unsigned chip, std::uint8_t byte, std::uint32_t strobes);
    void read_byte(unsigned chip);
    bool chip_present(unsigned chip) const { return chip >= 1 && chip <= description_.banks; }

    const card_description& description_;
    bool manual_ = false;
    std::uint32_t last_strobes_ = 0;
    std::uint8_t command_ = 0;
    std::vector<std::uint8_t> address_;
    std::vector<std::uint8_t> data_;
    std::vector<std::uint8_t> output_;  // bytes the next reads give, per present pad
    std::size_t output_at_ = 0;
    bool output_per_pad_ = true;       // identity: only present pads answer
    std::uint8_t pads_[32] = {};
    std::map<std::uint8_t, std::uint32_t> features_[9];  // by chip
};

}  // namespace qvo::card
