#include "platform/kernel/host.h"

#include <thread>

#include "platform/kernel/cpu.h"
#include "platform/kernel/framework_internal.h"
#include "platform/kernel/thread.h"

namespace qvo::kernel {
namespace {

constexpr unsigned bar_count = 6;
// Bus addresses given to BARs: far from any host address, one 4 GiB slot per
// card and 256 MiB per BAR, so a window never spans two BARs.
constexpr std::uint64_t bar_window_base = 0xFE00000000000000ull;

void connect(device* dev) {
    dev->function->connect_interrupts([dev](unsigned vector) {
        if (dev->interrupts.empty()) return;
        interrupt* irq = dev->interrupts[vector % dev->interrupts.size()].get();
        const int old = raise_irql(DEVICE_LEVEL);
        irq->config.isr(irq, vector);
        lower_irql(old);
    });
}

void disconnect(device* dev) {
    dev->function->disconnect_interrupts();
    dpc_flush();
}

}  // namespace

driver_host::driver_host() = default;

driver_host::~driver_host() { unload(); }

NTSTATUS driver_host::load(driver_entry_fn entry, const std::string& registry_path) {
    if (drv_) return STATUS_OBJECT_NAME_COLLISION;
    object_ = std::make_unique<driver_object>();
    NTSTATUS status = entry(object_.get(), registry_path);
    if (nt_success(status) && !object_->created) status = STATUS_UNSUCCESSFUL;
    if (!nt_success(status)) {
        delete object_->created;  // a failed entry gets no unload callback
        object_.reset();
        return status;
    }
    drv_ = object_->created;
    return status;
}

device* driver_host::add_device(const std::shared_ptr<sim_pci_function>& function,
                                NTSTATUS* status) {
    device_init init;
    init.drv = drv_;
    init.function = function;
    const std::uint64_t slot = bar_window_base + (std::uint64_t{next_bus_slot_++} << 32);
    resource_list resources;
    for (unsigned bar = 0; bar < bar_count; ++bar) {
        const std::uint64_t length = function->bar_length(bar);
        memory_resource r{length ? slot + (std::uint64_t{bar} << 28) : 0, length};
        init.bars.push_back(r);
        if (length) resources.memory.push_back(r);
    }
    resources.message_interrupts = function->interrupt_vectors();

    *status = drv_->config.device_add(drv_, &init);
    if (!nt_success(*status) || !init.created) {
        if (init.created) device_delete(init.created);
        if (nt_success(*status)) *status = STATUS_UNSUCCESSFUL;
        return nullptr;
    }
    device* dev = init.created;
    const auto& cb = dev->callbacks;
    if (cb.prepare_hardware && !nt_success(*status = cb.prepare_hardware(dev, resources))) {
        device_delete(dev);
        return nullptr;
    }
    return dev;
}

NTSTATUS driver_host::power_up(device* dev) {
    const auto& cb = dev->callbacks;
    NTSTATUS status = STATUS_SUCCESS;
    if (cb.d0_entry && !nt_success(status = cb.d0_entry(dev, power_state::d3))) {
        if (cb.release_hardware) cb.release_hardware(dev);
        device_delete(dev);
        return status;
    }
    connect(dev);
    if (cb.d0_entry_post_interrupts &&
        !nt_success(status = cb.d0_entry_post_interrupts(dev, power_state::d3))) {
        disconnect(dev);
        if (cb.d0_exit) cb.d0_exit(dev, power_state::d3_final);
        if (cb.release_hardware) cb.release_hardware(dev);
        device_delete(dev);
        return status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS driver_host::add_card(std::shared_ptr<sim_pci_function> function) {
    return add_cards({std::move(function)}).front();
}

std::vector<NTSTATUS> driver_host::add_cards(
    const std::vector<std::shared_ptr<sim_pci_function>>& functions) {
    std::vector<NTSTATUS> statuses(functions.size(), STATUS_INVALID_DEVICE_STATE);
    std::vector<device*> devices(functions.size(), nullptr);
    if (!drv_) return statuses;
    // Device add reads the driver's settings again for each card: it runs
    // here, one card after the other, before any card starts.
    for (std::size_t i = 0; i < functions.size(); ++i)
        if (functions[i]) devices[i] = add_device(functions[i], &statuses[i]);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < functions.size(); ++i)
        if (devices[i]) {
            if (functions.size() == 1)
                statuses[i] = power_up(devices[i]);
            else
                threads.emplace_back(
                    [this, i, &devices, &statuses] { statuses[i] = power_up(devices[i]); });
        }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < functions.size(); ++i)
        if (devices[i] && nt_success(statuses[i])) cards_.push_back({devices[i], true});
    return statuses;
}

void driver_host::take_down(card& c) {
    device* dev = c.dev;
    const auto& cb = dev->callbacks;
    if (cb.d0_exit_pre_interrupts) cb.d0_exit_pre_interrupts(dev, power_state::d3_final);
    if (c.interrupts_connected) disconnect(dev);
    if (cb.d0_exit) cb.d0_exit(dev, power_state::d3_final);
    if (cb.release_hardware) cb.release_hardware(dev);
    device_delete(dev);
}

void driver_host::remove_cards() {
    while (!cards_.empty()) {
        take_down(cards_.back());
        cards_.pop_back();
    }
}

void driver_host::unload() {
    if (!drv_) return;
    remove_cards();
    if (drv_->config.unload) drv_->config.unload(drv_);
    work_items_flush();
    dpc_flush();
    delete drv_;
    drv_ = nullptr;
    object_.reset();
}

}  // namespace qvo::kernel
