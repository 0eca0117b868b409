// Test hooks of a simulated card: fault injection and observation. They are
// not part of the card the driver host runs; tests reach them through
// `test_hooks(card)` and link the library qvo_card_test_hooks. Every hook is
// off until a test calls it.
//
// Thread safety: each hook takes the card's mutex, as the card's own
// accesses do.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/card/sim_card.h"

namespace qvo::card {

class card_test_hooks {
public:
    explicit card_test_hooks(sim_card& card) : card_(card) {}

    // Writes one record (header, payload, trailer) into queue `queue`'s ring
    // and raises its interrupt when due. The controller's own events (error
    // interrupts, credits, completions) are scripted through it.
    record_rings::post_result post_record_for_test(unsigned queue, const std::vector<std::uint32_t>& record);
    std::uint64_t interrupts_delivered_for_test() const;
    unsigned management_commands_for_test() const;
    // The set-up writes (command words without the end word) bank `bank` ran.
    std::vector<std::vector<std::uint32_t>> bank_writes_for_test(unsigned bank) const;

    void lose_bus_for_test();
    // The next `reads` controller memory window reads answer inverted data.
    void garble_window_reads_for_test(unsigned reads);
    void hold_lock_for_test(std::uint32_t owner);
    // The card leaves the bus at the given read of its lock register.
    void lose_bus_after_lock_reads_for_test(unsigned reads);
    void set_sensor_for_test(std::uint8_t kind_key, std::uint8_t id, std::int32_t value);
    unsigned resets_for_test() const;
    unsigned minimal_pulses_for_test() const;
    std::uint32_t register_for_test(std::uint32_t offset) const;
    // Values written to the ECC engine's loading ports (0x63A8, 0x42A0, 0x42A4, 0x42A8).
    std::vector<std::uint32_t> register_writes_for_test(std::uint32_t offset) const;
    std::uint16_t drp_for_test(unsigned address) const;
    // Replaces controller memory (the NOR flash) from `address` on, as the
    // factory writes it.
    void write_memory_for_test(std::uint32_t address, const bytes& data);
    // The NOR flash's bytes.
    bytes read_memory_for_test(std::uint32_t address, std::uint32_t length) const;
    twi_device* twi_device_for_test(std::uint8_t address);
    // NAND media (nand_executor.h): reports held back until released, and a
    // power cut that loses every page not yet reported.
    void hold_media_reports_for_test(bool hold);
    void media_power_cut_for_test();
    pmp_node* pmp_node_for_test(const bytes& address);
    // The DMA engine's control registers (command_engine.h): the commands
    // written, whether a stop holds the engine, and stops and resets that
    // stay in progress for the next `reads` reads of their register.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dma_commands_for_test() const;
    bool dma_stopped_for_test() const;
    void stall_dma_for_test(unsigned reads);

private:
    sim_card& card_;
};

inline card_test_hooks test_hooks(sim_card& card) { return card_test_hooks(card); }
// Through any pointer to a card (raw, shared or unique).
template <typename Pointer>
    requires requires(const Pointer& p) { static_cast<sim_card&>(*p); }
card_test_hooks test_hooks(const Pointer& card)
{
    return card_test_hooks(*card);
}

}  // namespace qvo::card
