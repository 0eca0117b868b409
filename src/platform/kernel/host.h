// The driver host's side of the framework: loads a driver through its entry
// point, runs the power sequence of each card on the simulated bus, and
// unloads the driver.
//
// Up: device add -> prepare hardware -> D0 entry -> interrupts connected ->
// D0 entry after interrupts. A failed step unwinds the steps before it and
// deletes the device. Down (reverse order of cards): D0 exit before
// interrupts -> interrupts disconnected (DPCs drained) -> D0 exit -> release
// hardware -> device deleted. Unload removes every card first, then calls the
// driver's unload callback.
//
// Thread safety: one thread drives a host (add_cards runs its cards' power
// sequences on threads of its own and returns when they are done).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/framework.h"

namespace qvo::kernel {

struct driver_object;

using driver_entry_fn = NTSTATUS (*)(void* driver_object, const std::string& registry_path);

class driver_host {
public:
    driver_host();
    ~driver_host();  // unloads a loaded driver
    driver_host(const driver_host&) = delete;
    driver_host& operator=(const driver_host&) = delete;

    // Calls `entry` with a new driver object and the driver's service path.
    // The entry's status; a driver that did not create its framework driver
    // counts as STATUS_UNSUCCESSFUL.
    NTSTATUS load(driver_entry_fn entry, const std::string& registry_path);
    bool loaded() const { return drv_ != nullptr; }
    driver* loaded_driver() const { return drv_; }

    // Brings one card up through the driver. REQUIRES: loaded().
    NTSTATUS add_card(std::shared_ptr<sim_pci_function> function);
    // Brings several cards up at once, as the platform starts the devices of
    // a bus: each card is added (device add, prepare hardware) in the order
    // given, then their power sequences run in parallel, one thread per
    // card. The statuses in the order given; the cards up keep that order.
    std::vector<NTSTATUS> add_cards(
        const std::vector<std::shared_ptr<sim_pci_function>>& functions);
    std::size_t card_count() const { return cards_.size(); }
    // The framework device of the `i`-th card up (benchmarks reach the
    // driver's record through it).
    device* card_device(std::size_t i) const { return i < cards_.size() ? cards_[i].dev : nullptr; }

    // Takes every card down, last added first.
    void remove_cards();
    // remove_cards, then the driver's unload callback; the driver is gone after.
    void unload();

private:
    struct card {
        device* dev = nullptr;
        bool interrupts_connected = false;
    };
    void take_down(card& c);
    // Device add and prepare hardware: the device, or nullptr with `*status`.
    device* add_device(const std::shared_ptr<sim_pci_function>& function, NTSTATUS* status);
    // D0 entry, interrupts, D0 entry after interrupts; a failure unwinds and
    // deletes the device.
    NTSTATUS power_up(device* dev);

    std::unique_ptr<driver_object> object_;
    driver* drv_ = nullptr;
    std::vector<card> cards_;
    unsigned next_bus_slot_ = 0;
};

}  // namespace qvo::kernel
