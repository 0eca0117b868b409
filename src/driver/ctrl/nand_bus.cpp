#include "driver/ctrl/nand_bus.h"

#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t bus_register = reg_nand_bus;
constexpr std::uint32_t data_register = reg_nand_data;

void bus_word(nand_dev* nd, std::uint32_t value)
{
    ctrl_reg_write(nd->regs, bus_register, value);
    ctrl_delay_us(10);
}

// One latched cycle: the byte on the bus with the four strobe words given.
void cycle(nand_dev* nd, unsigned chip, std::uint8_t byte, const std::uint32_t (&strobes)[4])
{
    std::uint32_t high = (static_cast<std::uint32_t>(chip) << 12 | byte) << 16;
    for (std::uint32_t s : strobes)
        bus_word(nd, high | s);
}

// The byte of pad `pad` from the read data registers.
std::uint8_t pad_byte(nand_dev* nd, unsigned pad)
{
    std::uint32_t word = ctrl_reg_read(nd->regs, data_register + 4 * (pad / 4));
    return static_cast<std::uint8_t>(word >> (8 * (pad % 4)));
}

unsigned pad_limit(unsigned pads) { return pads > 32 ? 32 : pads; }

}  // namespace

void nand_bus_manual(nand_dev* nd, bool on) { ctrl_reg_write(nd->regs, reg_nand_manual, on ? 1 : 0); }

void nand_bus_command(nand_dev* nd, unsigned chip, std::uint8_t byte)
{
    cycle(nd, chip, byte, {0x120, 0x121, 0x120, 0x100});
}

void nand_bus_address(nand_dev* nd, unsigned chip, std::uint8_t byte)
{
    cycle(nd, chip, byte, {0x110, 0x111, 0x110, 0x100});
}

void nand_bus_write_data(nand_dev* nd, unsigned chip, std::uint8_t byte)
{
    cycle(nd, chip, byte, {0x100, 0x101, 0x101, 0x100});
}

void nand_bus_read_strobe(nand_dev* nd, unsigned chip)
{
    std::uint32_t base = static_cast<std::uint32_t>(chip) << 28;
    bus_word(nd, base);
    for (int i = 0; i < 3; ++i)
        bus_word(nd, base + 2);
    bus_word(nd, base);
}

bool nand_bus_get_feature(nand_dev* nd, std::uint8_t feature, std::uint8_t* out)
{
    nand_bus_command(nd, 1, 0xEE);
    nand_bus_address(nd, 1, feature);
    nand_bus_read_strobe(nd, 1);
    *out = static_cast<std::uint8_t>(ctrl_reg_read(nd->regs, data_register));
    for (int i = 0; i < 3; ++i)
        nand_bus_read_strobe(nd, 1);
    return true;
}

void nand_bus_set_feature(nand_dev* nd, std::uint8_t feature, std::uint8_t value)
{
    std::uint8_t unused = 0;
    nand_bus_get_feature(nd, feature, &unused);
    for (unsigned chip = 1; chip <= nd->banks_per_channel; ++chip) {
        nand_bus_command(nd, chip, 0xEF);
        nand_bus_address(nd, chip, feature);
        nand_bus_write_data(nd, chip, value);
        for (int i = 0; i < 3; ++i)
            nand_bus_write_data(nd, chip, 0);
    }
}

void nand_bus_read_id(nand_dev* nd, unsigned bank, unsigned pads, std::uint8_t out[8][32])
{
    unsigned chip = bank + 1;
    nand_bus_command(nd, chip, 0x90);
    nand_bus_address(nd, chip, 0);
    ctrl_delay_us(10000);
    for (unsigned row = 0; row < 8; ++row) {
        nand_bus_read_strobe(nd, chip);
        for (unsigned p = 0; p < pad_limit(pads); ++p)
            out[row][p] = pad_byte(nd, p);
    }
}

void nand_bus_read_status(nand_dev* nd, unsigned bank, unsigned pads, std::uint8_t* out)
{
    unsigned chip = bank + 1;
    nand_bus_command(nd, chip, 0x70);
    ctrl_delay_us(10000);
    nand_bus_read_strobe(nd, chip);
    for (unsigned p = 0; p < pad_limit(pads); ++p)
        out[p] = pad_byte(nd, p);
}

}  // namespace qvo::driver
