#include "platform/card/twi_bus.h"

namespace qvo::card {

twi_device& twi_bus::attach(std::uint8_t address) { return devices_[address & 0xFE]; }

void twi_bus::detach(std::uint8_t address) { devices_.erase(address & 0xFE); }

twi_device* twi_bus::find(std::uint8_t address)
{
    auto it = devices_.find(address & 0xFE);
    return it == devices_.end() ? nullptr : &it->second;
}

std::uint32_t twi_bus::read_register() const
{
    std::uint32_t value = (enabled_ ? 1u : 0u) | (host_clock_ ? 2u : 0u) | (host_data_ ? 4u : 0u);
    if (host_clock_)
        value |= 8;
    if (data_on_bus())
        value |= 16;
    return value;
}

void twi_bus::write_register(std::uint32_t value)
{
    bool enabled = value & 1;
    bool clock = value & 2;
    bool data = value & 4;
    if (!enabled) {
        enabled_ = false;
        host_clock_ = clock;
        host_data_ = data;
        device_holds_data_ = false;
        phase_ = phase::idle;
        return;
    }
    enabled_ = true;
    bool old_clock = host_clock_;
    bool old_data = data_on_bus();
    host_clock_ = clock;
    host_data_ = data;
    if (old_clock && clock) {
        bool now_data = data_on_bus();
        if (old_data && !now_data)
            start();
        else if (!old_data && now_data)
            stop();
        return;
    }
    if (!old_clock && clock)
        clock_rose();
    else if (old_clock && !clock)
        clock_fell();
}

void twi_bus::start()
{
    phase_ = phase::address;
    bit_ = 0;
    shift_ = 0;
    current_ = nullptr;
    pointer_set_ = false;
    device_holds_data_ = false;
    acknowledging_ = false;
    rose_ = false;
}

void twi_bus::stop()
{
    phase_ = phase::idle;
    device_holds_data_ = false;
    current_ = nullptr;
}

void twi_bus::clock_rose()
{
    sampled_ = data_on_bus();
    rose_ = true;
}

void twi_bus::load_read_bit()
{
    std::uint8_t byte = current_ ? current_->registers[pointer_] : 0xFF;
    device_holds_data_ = !((byte >> (7 - bit_)) & 1);
}

void twi_bus::clock_fell()
{
    // The fall that follows a start condition ends no bit.
    if (!rose_ || phase_ == phase::idle || phase_ == phase::ignore)
        return;
    rose_ = false;
    if (bit_ < 8) {
        if (phase_ != phase::read_data)
            shift_ = static_cast<std::uint8_t>(shift_ << 1 | (sampled_ ? 1 : 0));
        ++bit_;
        if (bit_ < 8) {
            if (phase_ == phase::read_data)
                load_read_bit();
            return;
        }
        // Eight bits are in: the receiver answers in the ninth clock.
        if (phase_ == phase::address) {
            current_ = find(shift_);
            if (!current_) {
                phase_ = phase::ignore;
                device_holds_data_ = false;
                return;
            }
            phase_ = (shift_ & 1) ? phase::read_data : phase::write_data;
            device_holds_data_ = true;
            acknowledging_ = true;
        } else if (phase_ == phase::write_data) {
            if (!pointer_set_) {
                pointer_ = shift_;
                pointer_set_ = true;
            } else {
                current_->registers[pointer_] = shift_;
                ++current_->writes;
                ++pointer_;
            }
            device_holds_data_ = true;
            acknowledging_ = true;
        } else {
            // Reading: the host acknowledges; release the line for it.
            device_holds_data_ = false;
            acknowledging_ = false;
        }
        return;
    }
    // End of the ninth clock.
    bit_ = 0;
    shift_ = 0;
    if (phase_ == phase::read_data) {
        if (acknowledging_) {
            // Our own address acknowledgement: the first data bit follows.
            acknowledging_ = false;
            load_read_bit();
            return;
        }
        if (sampled_) {  // not acknowledged: the host ends the read
            device_holds_data_ = false;
            phase_ = phase::ignore;
            return;
        }
        ++pointer_;
        load_read_bit();
        return;
    }
    device_holds_data_ = false;
    acknowledging_ = false;
}

}  // namespace qvo::card
