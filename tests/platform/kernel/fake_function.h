// A small fake PCI function for the kernel stand-in's tests: configuration
// space, one register window kept in a map, four interrupt vectors.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/kernel/sim_pci.h"

namespace qvo::kernel {

class fake_function : public sim_pci_function {
public:
    std::string location() const override { return "0001:0a:03.2"; }
    std::uint32_t config_read(std::uint32_t offset, void* buffer, std::uint32_t length) override {
        for (std::uint32_t i = 0; i < length; ++i)
            static_cast<std::uint8_t*>(buffer)[i] =
                offset + i < sizeof config ? config[offset + i] : 0xFF;
        return length;
    }
    std::uint32_t config_write(std::uint32_t offset, const void* buffer,
                               std::uint32_t length) override {
        for (std::uint32_t i = 0; i < length && offset + i < sizeof config; ++i)
            config[offset + i] = static_cast<const std::uint8_t*>(buffer)[i];
        return length;
    }
    std::uint64_t bar_length(unsigned bar) const override { return bar == 0 ? 0x20000 : 0; }
    std::uint32_t read32(unsigned bar, std::uint64_t offset) override {
        std::lock_guard lock(mutex);
        return static_cast<std::uint32_t>(registers[{bar, offset}]);
    }
    void write32(unsigned bar, std::uint64_t offset, std::uint32_t value) override {
        std::lock_guard lock(mutex);
        registers[{bar, offset}] = value;
    }
    std::uint64_t read64(unsigned bar, std::uint64_t offset) override {
        std::lock_guard lock(mutex);
        return registers[{bar, offset}];
    }
    void write64(unsigned bar, std::uint64_t offset, std::uint64_t value) override {
        std::lock_guard lock(mutex);
        registers[{bar, offset}] = value;
    }
    unsigned interrupt_vectors() const override { return 4; }
    void connect_interrupts(sim_interrupt_sink s) override { sink = std::move(s); }
    void disconnect_interrupts() override { sink = nullptr; }

    std::uint8_t config[256] = {0x2F, 0x1C, 0x05, 0x10, 0, 0, 0, 0, 0x03};
    std::mutex mutex;
    std::map<std::pair<unsigned, std::uint64_t>, std::uint64_t> registers;
    sim_interrupt_sink sink;
};

}  // namespace qvo::kernel
