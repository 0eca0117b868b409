#include "driver/card/card_device.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "driver/card/ctrl_params_load.h"
#include "driver/control/control_device.h"
#include "driver/ctrl/ctrl_params.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/intr_ring.h"
#include "driver/ctrl/pcie_caps.h"
#include "driver/disk/disk_attach_load.h"
#include "driver/disk/disk_ioctl.h"
#include "driver/disk/disk_register.h"
#include "driver/ftl/format.h"
#include "driver/port/driver_version.h"
#include "driver/port/kqvo_param.h"

namespace qvo::driver {

using namespace qvo::kernel;

namespace {

bool banner_pending = true;

}  // namespace

bool kqvo_banner_pending_take()
{
    bool pending = banner_pending;
    banner_pending = false;
    return pending;
}

namespace {

void context_cleanup(device* dev)
{
    if (auto* context = static_cast<kqvo_card_context*>(device_context(dev))) {
        kqvo_disk_card_remove(context);
        if (card_number_registry* numbers = context->numbers) {
            numbers->ops->free(numbers, context, context->card_number);
            numbers->ops->release(numbers);
        }
        context->~kqvo_card_context();
    }
}

// The card's controller while it has record rings; none before D0 entry,
// after D0 exit, or when bring-up stopped before the rings were made.
nand_dev* ringed_controller(device* dev)
{
    kqvo_card_context* context = kqvo_card_context_of(dev);
    if (!context || !context->ctrl || !context->ctrl->pipeline)
        return nullptr;
    nand_dev* nd = &context->ctrl->pipeline->nand;
    return nd->rings.empty() ? nullptr : nd;
}

// Every record the controller sends lands in a ring; the interrupt only says
// that one did. The drain runs in the DPC, below device level.
bool isr(interrupt* irq, unsigned)
{
    if (!ringed_controller(interrupt_device(irq)))
        return false;
    interrupt_queue_dpc(irq);
    return true;
}

// With one interrupt per hardware queue, interrupt n drains ring n; with a
// shared interrupt every ring is polled.
void dpc(interrupt* irq, device* dev)
{
    nand_dev* nd = ringed_controller(dev);
    if (!nd)
        return;
    unsigned index = interrupt_index(irq);
    if (kqvo_card_context_of(dev)->interrupt_count > 1 && index < nd->rings.size())
        intr_ring_drain(&nd->intr[index]);
    else
        intr_ring_poll_all(nd);
}

NTSTATUS prepare_hardware(device* dev, const resource_list& resources)
{
    kqvo_card_context* context = kqvo_card_context_of(dev);
    const memory_resource* bar = nullptr;
    for (const auto& range : resources.memory)
        if (range.length > 0xFFFF)
            bar = &range;
    if (!bar) {
        ctrl_print(ctrl_error, "Control BAR has not been set!\n");
        return STATUS_UNSUCCESSFUL;
    }
    context->bar = mmio_map(dev, bar->physical, bar->length);
    if (!context->bar) {
        ctrl_print(ctrl_error, "Failed to map control bar at physical address %p, length %d\n",
                   reinterpret_cast<void*>(static_cast<std::uintptr_t>(bar->physical)),
                   static_cast<int>(bar->length));
        return STATUS_INSUFF_SERVER_RESOURCES;
    }
    context->bar_physical = bar->physical;
    context->bar_length = bar->length;
    context->message_interrupts = resources.message_interrupts;
    return STATUS_SUCCESS;
}

NTSTATUS release_hardware(device* dev)
{
    kqvo_card_context* context = kqvo_card_context_of(dev);
    if (context->bar)
        mmio_unmap(context->bar);
    context->bar = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS d0_entry(device* dev, power_state)
{
    kqvo_card_context* context = kqvo_card_context_of(dev);
    if (!context->bar)
        return STATUS_UNSUCCESSFUL;
    // Errors latched before this start are not this start's.
    pcie_config config = pcie_config_of_device(dev);
    config.bus = context->port.bus;
    config.device = static_cast<std::uint8_t>(context->port.device);
    config.function = static_cast<std::uint8_t>(context->port.function);
    pcie_errors_clear(config);
    if (ctrl_configure(context->port.location, ctrl_regs_over_window(context->bar), &context->ctrl,
                       context->numbers ? std::int64_t{context->card_number} : -1) != 0)
        return STATUS_UNSUCCESSFUL;
    if (context->message_interrupts == 0)
        ctrl_reg_write(context->ctrl->regs, reg_line_interrupts, 0);
    return STATUS_SUCCESS;
}

NTSTATUS d0_entry_post_interrupts(device* dev, power_state)
{
    kqvo_card_context* context = kqvo_card_context_of(dev);
    if (ctrl_start(context->ctrl) != 0)
        return STATUS_UNSUCCESSFUL;
    if (NTSTATUS status = kqvo_control_device_create(context); !nt_success(status))
        return STATUS_UNSUCCESSFUL;
    queue_start(context->control_queue);
    const kqvo_port_device& p = context->port;
    ctrl_print(1, "zdv%d at %04x:%02x:%02x.%x\n", static_cast<int>(context->card_number), p.domain, p.bus, p.device,
               p.function);
    kqvo_disk_attach_at_load(context);
    return STATUS_SUCCESS;
}

bool leaving_for_d3(power_state target) { return target == power_state::d3 || target == power_state::d3_final; }

NTSTATUS d0_exit_pre_interrupts(device* dev, power_state target)
{
    if (!leaving_for_d3(target))
        return STATUS_SUCCESS;
    kqvo_card_context* context = kqvo_card_context_of(dev);
    queue_stop(context->control_queue);
    kqvo_disk_detach_at_stop(context);
    if (context->control_live)
        kqvo_control_device_remove(context);
    return STATUS_SUCCESS;
}

NTSTATUS d0_exit(device* dev, power_state target)
{
    if (!leaving_for_d3(target))
        return STATUS_SUCCESS;
    kqvo_card_context* context = kqvo_card_context_of(dev);
    // A format running on the card ends before the pipeline goes.
    if (context->ctrl && context->ctrl->pipeline)
        qvo::driver::format_cancel(&context->ctrl->pipeline->nand);
    ctrl_release(context->ctrl);
    context->ctrl = nullptr;
    return STATUS_SUCCESS;
}

}  // namespace

kqvo_card_context* kqvo_card_context_of(device* dev) { return static_cast<kqvo_card_context*>(device_context(dev)); }

void GetQvoPciInfo(kqvo_card_context* context, device* dev)
{
    kqvo_port_device& p = context->port;
    p = kqvo_port_device{};
    std::string id = device_hardware_id(dev);
    for (auto& c : id)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::size_t at = id.find("SUBSYS_");
    if (at != std::string::npos && id.size() >= at + 15) {
        std::string digits = id.substr(at + 7, 8);
        if (digits.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
            p.subsystem_id = static_cast<std::uint16_t>(std::stoul(digits.substr(0, 4), nullptr, 16));
            p.subsystem_vendor_id = static_cast<std::uint16_t>(std::stoul(digits.substr(4, 4), nullptr, 16));
        }
    }
    pci_location location = device_pci_location(dev);
    p.domain = location.domain;
    p.bus = location.bus;
    p.device = location.device;
    p.function = location.function;
    std::uint8_t config[64];
    std::uint32_t got = 0;
    if (nt_success(device_pci_config(dev, false, 0, config, sizeof config, &got)) && got >= 64) {
        p.vendor_id = static_cast<std::uint16_t>(config[0] | config[1] << 8);
        p.device_id = static_cast<std::uint16_t>(config[2] | config[3] << 8);
    }
    std::snprintf(p.location, sizeof p.location, "(%d,%d)", p.bus, p.ui_number);
}

}  // namespace qvo::driver

// The framework's card-add callback, named as driver entry registers it.
qvo::kernel::NTSTATUS kqvo_evt_device_add(qvo::kernel::driver* drv, qvo::kernel::device_init* init)
{
    using namespace qvo::kernel;
    using namespace qvo::driver;
    if (kqvo_banner_pending_take())
        ctrl_print(1, "Veltrano Nimbrel KBL v %s\r\nBuilt on %s %s\r\n", driver_version_text, __DATE__, __TIME__);
    // The service key may have changed since load: read it again for this card.
    kqvo_read_parallel_attach(driver_registry_path(drv));
    kqvo_param_load_registry_framework(driver_registry_path(drv));
    ctrl_params_load_from_module_params();
    pnp_power_callbacks callbacks;
    callbacks.prepare_hardware = prepare_hardware;
    callbacks.release_hardware = release_hardware;
    callbacks.d0_entry = d0_entry;
    callbacks.d0_entry_post_interrupts = d0_entry_post_interrupts;
    callbacks.d0_exit_pre_interrupts = d0_exit_pre_interrupts;
    callbacks.d0_exit = d0_exit;
    device_init_set_pnp_power_callbacks(init, callbacks);

    device* dev = nullptr;
    if (NTSTATUS status = device_create(init, sizeof(kqvo_card_context), context_cleanup, &dev); !nt_success(status))
        return status;
    auto* context = new (device_context(dev)) kqvo_card_context;
    context->device = dev;
    GetQvoPciInfo(context, dev);
    // The number is taken here, where cards are added one after the other,
    // so cards that then start together are numbered in the order added.
    card_number_registry* numbers = nullptr;
    if (int rc = card_number_registry_create(1, nullptr, nullptr, &numbers); rc != 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (numbers->ops->alloc(numbers, context, 0, &context->card_number) != 0) {
        numbers->ops->release(numbers);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->numbers = numbers;

    queue_config queue;
    queue.io_device_control = kqvo_evt_io_device_control;
    if (NTSTATUS status = queue_create(dev, queue, &context->control_queue); !nt_success(status))
        return status;

    // The units' disks are children of the card.
    kqvo_disk_scsi_path_id = static_cast<std::uint8_t>(win_scsi_bus_id);
    const auto block_size = static_cast<std::uint32_t>(win_block_size);
    context->sector_size = block_size >= 512 && (block_size & (block_size - 1)) == 0 ? block_size : 0;
    child_list_config children;
    children.create_device = kqvo_evt_child_create;
    if (NTSTATUS status = child_list_create(dev, children, &context->children); !nt_success(status))
        return status;
    kqvo_disk_card_add(context);

    interrupt_config irq;
    irq.isr = isr;
    irq.dpc = dpc;
    unsigned count = ctrl_params_current().enable_multq_at_load ? 16 : 1;
    for (unsigned i = 0; i < count; ++i) {
        interrupt* created = nullptr;
        if (NTSTATUS status = interrupt_create(dev, irq, &created); !nt_success(status))
            return status;
    }
    context->interrupt_count = count;
    return STATUS_SUCCESS;
}
