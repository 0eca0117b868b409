// The card's management two-wire bus, seen from the controller register that
// drives it bit by bit (0x10AC): bit 0 enable, bit 1 clock released, bit 2
// data released (both written by the host), bit 3 clock and bit 4 data as
// seen on the bus (read only).
//
// The bus decodes start and stop conditions and clocked bits like a real
// I2C device set: 8-bit address bytes with the read flag in bit 0, a
// register pointer as the first written byte, then data bytes written to or
// read from the pointer, which advances. A device acknowledges by holding the
// data line low during the ninth clock; an absent address is not
// acknowledged.
//
// Thread safety: none; the owning card serialises register accesses.
#pragma once

#include <array>
#include <cstdint>
#include <map>

namespace qvo::card {

// One register-file device on the bus (status port, indicator controller,
// the management processor's two addresses).
struct twi_device {
    std::array<std::uint8_t, 256> registers{};
    unsigned writes = 0;  // data bytes written, for tests
};

class twi_bus {
public:
    // Adds or replaces the device at address byte `address` (read flag clear).
    twi_device& attach(std::uint8_t address);
    void detach(std::uint8_t address);
    twi_device* find(std::uint8_t address);

    std::uint32_t read_register() const;
    void write_register(std::uint32_t value);

private:
    enum class phase { idle, address, write_data, read_data, ignore };

    bool data_on_bus() const { return host_data_ && !device_holds_data_; }
    void clock_rose();
    void clock_fell();
    void start();
    void stop();
    void load_read_bit();

    std::map<std::uint8_t, twi_device> devices_;
    bool enabled_ = false;
    bool host_clock_ = true;
    bool host_data_ = true;
    bool device_holds_data_ = false;

    phase phase_ = phase::idle;
    unsigned bit_ = 0;          // bits 0..7 data, 8 acknowledge
    std::uint8_t shift_ = 0;
    bool sampled_ = false;      // the bit sampled at the last rising clock
    bool rose_ = false;         // a rising clock since the last condition
    twi_device* current_ = nullptr;
    bool pointer_set_ = false;
    std::uint8_t pointer_ = 0;
    bool acknowledging_ = false;
};

}  // namespace qvo::card
