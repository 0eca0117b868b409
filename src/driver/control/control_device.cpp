#include "driver/control/control_device.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "control_api/control_requests_gen.h"
#include "driver/card/card_kinfo.h"
#include "driver/control/control_caller.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/port/kqvo_errno.h"

namespace qvo::driver {

using namespace qvo::kernel;

namespace {

namespace req = qvo::control_api::req;
using qvo::control_api::checker_message_record;
using qvo::control_api::pci_config_record;

std::string link_name(std::uint32_t number)
{
    char name[128];
    std::snprintf(name, sizeof name, "\\DosDevices\\zdv%u", number);
    return name;
}


// Configuration access is limited to the card's own function, through the
// bus: a control device of one card must not reach other devices of the
// machine through the configuration ports. Writing it changes the card's
// set-up, so only an administrator may.
int pci_config_request(kqvo_card_context* context, bool write, std::uint64_t user, int peer)
{
    pci_config_record r;
    if (control_copy_from_user(&r, user, sizeof r) != 0)
        return -EFAULT;
    static const std::uint32_t widths[] = {1, 2, 4};
    if (r.offset > 255 || r.width > 2 || r.version != 1 || (r.width == 1 && (r.offset & 1)) ||
        (r.width == 2 && (r.offset & 3)))
        return -EINVAL;
    if (write && !peer_is_administrator(peer))
        return -1;
    const kqvo_port_device& p = context->port;
    if (r.bus != p.bus || (r.device & 31) != p.device || (r.function & 7) != p.function)
        return -1;
    std::uint32_t length = widths[r.width];
    std::uint32_t value = write ? r.value : 0;
    if (!nt_success(device_pci_config(context->device, write, r.offset, &value, length, nullptr)))
        return -EIO;
    if (!write) {
        r.value = value;
        if (control_copy_to_user(user, &r, sizeof r) != 0)
            return -EFAULT;
    }
    return 0;
}

}  // namespace

int last_pci_config_read(kqvo_card_context* context, std::uint64_t user, int peer)
{
    return pci_config_request(context, false, user, peer);
}

int last_pci_config_write(kqvo_card_context* context, std::uint64_t user, int peer)
{
    return pci_config_request(context, true, user, peer);
}

int last_checker_message(kqvo_card_context*, std::uint64_t user, int)
{
    checker_message_record record;
    if (control_copy_from_user(&record, user, sizeof record) != 0)
        return -EFAULT;
    const char* text = record.text;
    if (!std::memchr(text, 0, sizeof record.text)) {
        ctrl_print(ctrl_error, "message must be NULL terminated, returning error to qvochkdrv\n");
        return -EINVAL;
    }
    if (!*text) {
        ctrl_print(ctrl_error, "message cannot be empty, returning error to qvochkdrv\n");
        return -EINVAL;
    }
    int message_class = record.severity == 1 ? 2 : record.severity == 2 ? 3 : 0;
    ctrl_print(message_class, "%s\n", text);
    return 0;
}

NTSTATUS control_result_status(std::int64_t result, std::uint64_t* information)
{
    // The extended form keeps every errno exact for the library.
    return kqvo_errno_to_ntstatus(result, information, true);
}

NTSTATUS kqvo_control_device_create(kqvo_card_context* context)
{
    ctrl_record* ctrl = context->ctrl;
    if (!ctrl || !ctrl->pipeline)
        return STATUS_UNSUCCESSFUL;
    pipeline_dev* pd = ctrl->pipeline;
    context->card_number = pd->card_number;
    if (nand_dev_start(pd) != 0)
        return STATUS_UNSUCCESSFUL;
    card_control& control = context->control;
    control = card_control{};
    control.pd = pd;
    control.port_device = context->device;
    const kqvo_port_device& p = context->port;
    control.bus = p.bus;
    control.device = static_cast<std::uint8_t>(p.device);
    control.function = static_cast<std::uint8_t>(p.function);
    control.vendor_id = p.vendor_id;
    control.device_id = p.device_id;
    control.subsystem_vendor_id = p.subsystem_vendor_id;
    control.subsystem_id = p.subsystem_id;
    std::snprintf(control.bus_id, sizeof control.bus_id, "%04x:%02x:%02x.%x", p.domain, p.bus, p.device, p.function);
    nand_dev_kinfo_init(context);
    context->control_live = true;
    NTSTATUS status = symbolic_link_create(context->device, link_name(context->card_number));
    if (!nt_success(status)) {
        context->control_live = false;
        nand_dev_stop(pd, true);
        nand_dev_kinfo_fini(context);
        control = card_control{};
        return status;
    }
    return STATUS_SUCCESS;
}

void kqvo_control_device_remove(kqvo_card_context* context)
{
    symbolic_link_delete(context->device, link_name(context->card_number));
    context->control_live = false;
    // The channel's threads publish nodes in the card's directory (the
    // monitoring thread's "smp"): they stop before the directory goes.
    if (context->control.pd)
        nand_dev_stop(context->control.pd, true);
    nand_dev_kinfo_fini(context);
    context->control = card_control{};
}

int kqvo_last_resort_ioctl(kqvo_card_context* context, std::uint32_t number, std::uint64_t user, int peer)
{
    const control_request_row* row = control_request_find(number);
    return row && row->last_resort ? row->last_resort(context, user, peer) : -ENOTTY;
}

void kqvo_evt_io_device_control(queue* q, request* req, std::size_t, std::size_t input_length,
                                std::uint32_t control_code)
{
    device* dev = queue_device(q);
    kqvo_card_context* context = dev ? kqvo_card_context_of(dev) : nullptr;
    if (!context) {
        request_complete(req, STATUS_UNSUCCESSFUL, 0);
        return;
    }
    std::uint32_t number = control_code_to_request(control_code, static_cast<std::uint32_t>(input_length));
    user_buffers buffers = request_user_buffers(req);
    std::uint64_t user = buffers.output;
    card_control* control = context->control_live ? &context->control : nullptr;
    const char* name = control && control->pd ? control->pd->control_name : "zdv??";

    if (number == req::attach && !context->attached)
        ctrl_print(1, "%s: Attempting to attach Tarvex.\n", name);
    if (number == req::detach)
        context->attached = false;

    control_user_span_set(buffers.output, buffers.output_length);
    control_caller_set(request_peer_pid(req));
    int result = control_ioctl(control, number, user);
    control_caller_set(0);
    bool minimal = control && control->pd && (control->pd->minimal_mode_flags & 1);
    if (result == -ENOTTY || (result == -EINVAL && number == req::checker_message && minimal)) {
        int last = kqvo_last_resort_ioctl(context, number, user, request_peer_pid(req));
        if (last == -ENOTTY && result == -ENOTTY)
            ctrl_print(ctrl_info, "%s: Unhandled ioctl: windows: 0x%x, linux: 0x%x\n", name, control_code, number);
        result = last;
    }
    control_user_span_clear();
    if (number == req::attach && result == 0)
        context->attached = true;

    std::uint64_t information = 0;
    NTSTATUS status = control_result_status(result, &information);
    request_complete(req, status, information);
}

}  // namespace qvo::driver
