#include "platform/card/nand_bus.h"

#include <algorithm>

namespace qvo::card {

namespace {

constexpr std::uint32_t manual_register = 0x2280;
constexpr std::uint32_t bus_register = 0x2284;
constexpr std::uint32_t data_register = 0x22A8;
constexpr std::uint32_t write_strobe = 1, read_strobe = 2, address_latch = 0x10, command_latch = 0x20;

}  // namespace

bool nand_bus::register_write(std::uint32_t offset, std::uint32_t value)
{
    if (offset == manual_register) {
        manual_ = value == 1;
        last_strobes_ = 0;
        return true;
    }
    if (offset != bus_register)
        return false;
    std::uint32_t strobes = value & 0xFFFF;
    auto chip = static_cast<unsigned>(value >> 28);
    if (manual_) {
        bool write_rising = (strobes & write_strobe) && !(last_strobes_ & write_strobe);
        bool read_rising = (strobes & read_strobe) && !(last_strobes_ & read_strobe);
        if (write_rising)
            latch(chip, static_cast<std::uint8_t>(value >> 16), strobes);
        if (read_rising)
            read_byte(chip);
    }
    last_strobes_ = strobes;
    return true;
}

bool nand_bus::register_read(std::uint32_t offset, std::uint32_t* value) const
{
    if (offset < data_register || offset >= data_register + 32 || offset % 4 != 0)
        return false;
    unsigned at = offset - data_register;
    *value = static_cast<std::uint32_t>(pads_[at]) | static_cast<std::uint32_t>(pads_[at + 1]) << 8 |
             static_cast<std::uint32_t>(pads_[at + 2]) << 16 | static_cast<std::uint32_t>(pads_[at + 3]) << 24;
    return true;
}

void nand_bus::reset()
{
    manual_ = false;
    last_strobes_ = 0;
    command_ = 0;
    address_.clear();
    data_.clear();
    output_.clear();
    output_at_ = 0;
    std::fill(std::begin(pads_), std::end(pads_), 0);
    for (auto& f : features_)
        f.clear();
}

void nand_bus::latch(unsigned chip, std::uint8_t byte, std::uint32_t strobes)
{
    if (strobes & command_latch) {
        command_ = byte;
        address_.clear();
        data_.clear();
        output_.clear();
        output_at_ = 0;
        if (command_ == 0x70) {
            output_ = {0xE0};
            output_per_pad_ = true;
        } else if (command_ == 0xFF && chip < 9) {
            features_[chip].clear();
        }
        return;
    }
    if (strobes & address_latch) {
        address_.push_back(byte);
        if (command_ == 0x90 && address_.size() == 1 && byte == 0) {
            output_.assign(8, 0);
            std::copy_n(description_.nand_id.begin(), std::min<std::size_t>(8, description_.nand_id.size()),
                        output_.begin());
            output_per_pad_ = true;
        } else if (command_ == 0xEE && address_.size() == 1 && chip < 9) {
            auto it = features_[chip].find(byte);
            std::uint32_t value = it == features_[chip].end() ? 0 : it->second;
            output_ = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
            output_per_pad_ = false;
        }
        return;
    }
    // A data cycle: set feature takes four bytes after its address.
    data_.push_back(byte);
    if (command_ == 0xEF && address_.size() == 1 && data_.size() == 4 && chip_present(chip) && chip < 9)
        features_[chip][address_[0]] = static_cast<std::uint32_t>(data_[0]) | static_cast<std::uint32_t>(data_[1]) << 8 |
                                       static_cast<std::uint32_t>(data_[2]) << 16 |
                                       static_cast<std::uint32_t>(data_[3]) << 24;
}

void nand_bus::read_byte(unsigned chip)
{
    std::uint8_t byte = output_at_ < output_.size() ? output_[output_at_] : 0xFF;
    ++output_at_;
    for (unsigned p = 0; p < 32; ++p) {
        bool answers = chip_present(chip) && (!output_per_pad_ || p < description_.pads_per_bank);
        pads_[p] = answers ? byte : 0xFF;
    }
}

}  // namespace qvo::card
