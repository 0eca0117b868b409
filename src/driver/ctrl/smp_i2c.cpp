#include "driver/ctrl/smp_i2c.h"

#include "driver/ctrl/twi.h"

namespace qvo::driver {

namespace {

// Repeated-start read of `count` bytes from register `reg` of `device`.
int read_registers(nand_dev* nd, std::uint8_t device, std::uint8_t reg, std::uint8_t* out, unsigned count)
{
    std::lock_guard lock(nd->smp_bus_lock);
    const ctrl_regs& regs = nd->regs;
    twi_open(regs);
    int result = -1;
    if (twi_byte_write(regs, device) == 0 && twi_byte_write(regs, reg) == 0) {
        twi_start(regs);
        if (twi_byte_write(regs, static_cast<std::uint8_t>(device | 1)) == 0) {
            for (unsigned i = 0; i < count; ++i)
                twi_byte_read(regs, &out[i], i + 1 == count ? 1 : 0);
            result = 0;
        }
    }
    twi_close(regs);
    return result;
}

}  // namespace

bool smp_i2c_probe(nand_dev* nd, std::uint8_t address)
{
    std::lock_guard lock(nd->smp_bus_lock);
    twi_open(nd->regs);
    bool acknowledged = twi_byte_write(nd->regs, address) == 0;
    twi_close(nd->regs);
    return acknowledged;
}

int smp_i2c_read_status(nand_dev* nd, std::uint8_t (&out)[4]) { return read_registers(nd, 0x8A, 0x10, out, 4); }

int smp_i2c_read_reg4(nand_dev* nd, std::uint8_t* out) { return read_registers(nd, 0x88, 0x04, out, 1); }

}  // namespace qvo::driver
