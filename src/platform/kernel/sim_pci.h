// The simulated PCI bus: the contract between the kernel stand-in (which gives
// the driver PCI configuration access, mapped registers, interrupts and DMA)
// and the simulated card (src/platform/card/), which implements a function on
// this bus. Neither side knows the other's internals.
//
// DMA is identity-mapped: a bus address the driver hands to the card is the
// host address of the buffer, and the card reads and writes that memory
// directly, but only where the driver has mapped it (dma_map.h), as behind
// an IOMMU. Register accesses are single 32- or 64-bit accesses with full
// barriers; the card serialises them internally and may act on them (side
// effects) before the call returns.
//
// Thread safety: every member may be called from any thread at any time
// between attach and detach.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvo::kernel {

// Called by the card on its own interrupt thread when it raises `vector`
// (MSI-X style); the kernel stand-in runs the driver's ISR there and queues its
// DPC on a virtual CPU.
using sim_interrupt_sink = std::function<void(unsigned vector)>;

class sim_pci_function {
public:
    virtual ~sim_pci_function() = default;

    // Bus location, for names and logs ("0000:05:00.0").
    virtual std::string location() const = 0;

    // Configuration space (256 bytes, or 4096 extended). Reads past the space
    // answer all ones; a card whose bus is lost answers all ones everywhere.
    // Both return the bytes transferred.
    virtual std::uint32_t config_read(std::uint32_t offset, void* buffer, std::uint32_t length) = 0;
    virtual std::uint32_t config_write(std::uint32_t offset, const void* buffer,
                                       std::uint32_t length) = 0;

    // Memory-mapped registers of base address register `bar`.
    virtual std::uint64_t bar_length(unsigned bar) const = 0;
    virtual std::uint32_t read32(unsigned bar, std::uint64_t offset) = 0;
    virtual void write32(unsigned bar, std::uint64_t offset, std::uint32_t value) = 0;
    virtual std::uint64_t read64(unsigned bar, std::uint64_t offset) = 0;
    virtual void write64(unsigned bar, std::uint64_t offset, std::uint64_t value) = 0;

    // Interrupt vectors the function offers, and their connection. After
    // disconnect_interrupts returns, the sink is never called again.
    virtual unsigned interrupt_vectors() const = 0;
    virtual void connect_interrupts(sim_interrupt_sink sink) = 0;
    virtual void disconnect_interrupts() = 0;
};

// The host's simulated bus: the driver host puts one function per card on it
// before loading the driver; the kernel stand-in offers them to the driver's
// add-device callback in order.
class sim_pci_bus {
public:
    void add(std::shared_ptr<sim_pci_function> function) { functions_.push_back(std::move(function)); }
    const std::vector<std::shared_ptr<sim_pci_function>>& functions() const { return functions_; }

private:
    std::vector<std::shared_ptr<sim_pci_function>> functions_;
};

}  // namespace qvo::kernel
