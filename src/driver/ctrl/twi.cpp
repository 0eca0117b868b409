#include "driver/ctrl/twi.h"

#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t enable = 1, clock = 2, data = 4, clock_seen = 8, data_seen = 16;

void set(const ctrl_regs& regs, std::uint32_t bits) { ctrl_reg_set_bits(regs, reg_twi, bits); }
void clear(const ctrl_regs& regs, std::uint32_t bits) { ctrl_reg_clear_bits(regs, reg_twi, bits); }

// A device may hold the clock low; wait for it, but not forever.
void clock_wait(const ctrl_regs& regs)
{
    for (int i = 0; i < 100; ++i) {
        if (ctrl_reg_read(regs, reg_twi) & clock_seen)
            return;
        ctrl_delay_us(2);
    }
}

}  // namespace

int twi_start(const ctrl_regs& regs)
{
    set(regs, clock | data);
    ctrl_delay_us(7);
    clear(regs, data);
    ctrl_delay_us(10);
    clear(regs, clock);
    ctrl_delay_us(10);
    return 0;
}

int twi_stop(const ctrl_regs& regs)
{
    ctrl_delay_us(10);
    clear(regs, data);
    ctrl_delay_us(7);
    set(regs, clock);
    ctrl_delay_us(7);
    set(regs, data);
    ctrl_delay_us(10);
    return 0;
}

void twi_bit_write(const ctrl_regs& regs, unsigned bit)
{
    if (bit)
        set(regs, data);
    else
        clear(regs, data);
    ctrl_delay_us(3);
    set(regs, clock);
    ctrl_delay_us(7);
    clock_wait(regs);
    clear(regs, clock);
    ctrl_delay_us(3);
}

unsigned twi_bit_read(const ctrl_regs& regs)
{
    set(regs, data);
    ctrl_delay_us(3);
    set(regs, clock);
    ctrl_delay_us(3);
    clock_wait(regs);
    unsigned bit = (ctrl_reg_read(regs, reg_twi) & data_seen) ? 1 : 0;
    ctrl_delay_us(3);
    clear(regs, clock);
    ctrl_delay_us(3);
    return bit;
}

unsigned twi_byte_write(const ctrl_regs& regs, std::uint8_t byte)
{
    for (int i = 7; i >= 0; --i)
        twi_bit_write(regs, (byte >> i) & 1);
    return twi_bit_read(regs);
}

int twi_byte_read(const ctrl_regs& regs, std::uint8_t* out, unsigned acknowledge)
{
    if (!out)
        return -1;
    *out = 0;
    set(regs, data);
    for (int i = 0; i < 8; ++i)
        *out = static_cast<std::uint8_t>(*out << 1 | twi_bit_read(regs));
    twi_bit_write(regs, acknowledge);
    return 0;
}

void twi_open(const ctrl_regs& regs)
{
    set(regs, enable);
    set(regs, clock);
    set(regs, data);
    twi_start(regs);
}

void twi_close(const ctrl_regs& regs)
{
    twi_stop(regs);
    clear(regs, enable);
}

int twi_reg_write(const ctrl_regs& regs, std::uint8_t device, std::uint8_t reg, std::uint8_t value)
{
    twi_open(regs);
    int result = -1;
    if (twi_byte_write(regs, device) == 0 && twi_byte_write(regs, reg) == 0 && twi_byte_write(regs, value) == 0)
        result = 0;
    twi_close(regs);
    return result;
}

int twi_reg_read(const ctrl_regs& regs, std::uint8_t device, std::uint8_t reg, std::uint8_t* out)
{
    twi_open(regs);
    int result = -1;
    if (twi_byte_write(regs, device) == 0 && twi_byte_write(regs, reg) == 0) {
        twi_stop(regs);
        twi_start(regs);
        if (twi_byte_write(regs, static_cast<std::uint8_t>(device | 1)) == 0) {
            std::uint8_t byte = 0;
            twi_byte_read(regs, &byte, 1);
            if (out)
                *out = byte;
            result = 0;
        }
    }
    twi_close(regs);
    return result;
}

int twi_mem_write(const ctrl_regs& regs, std::uint8_t device, const std::uint8_t* bytes, unsigned length)
{
    if (length == 0)
        return -1;
    for (unsigned i = 0; i < length; ++i) {
        auto address = static_cast<std::uint8_t>(device + 2 * (i / 256));
        if (twi_reg_write(regs, address, static_cast<std::uint8_t>(i % 256), bytes[i]) != 0)
            return -1;
        // The memory needs 5 ms to store each byte.
        ctrl_delay_us(5000);
    }
    return 0;
}

int twi_mem_read(const ctrl_regs& regs, std::uint8_t device, unsigned offset, std::uint8_t* buffer,
                 unsigned length)
{
    for (unsigned i = 0; i < length; ++i) {
        unsigned j = offset + i;
        auto address = static_cast<std::uint8_t>(device + 2 * (j / 256));
        if (twi_reg_read(regs, address, static_cast<std::uint8_t>(j % 256), &buffer[i]) != 0)
            return -1;
    }
    return 0;
}

}  // namespace qvo::driver
