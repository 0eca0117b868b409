#include "driver/ctrl/ctrl_bringup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <new>

#include "driver/ctrl/channel.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/cpu_queues.h"
#include "driver/ctrl/ctrl_params.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/ctrl_reset.h"
#include "driver/ctrl/ctrl_window.h"
#include "driver/ctrl/icap.h"
#include "driver/ctrl/mid.h"
#include "driver/ctrl/nce_microcode.h"
#include "driver/ctrl/smp_discover.h"
#include "driver/ctrl/smp_i2c.h"
#include "driver/ctrl/twi.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_steps.h"

namespace qvo::driver {

namespace {

// One entry per adapter serial number, shared by the controllers of that
// adapter, kept until the driver unloads.
struct adapter_serial_entry {
    std::uint64_t serial;
    std::uint32_t indicator;
    std::uint32_t throttle_level;
    std::int32_t last_status;
};

std::mutex serial_lock;
std::list<adapter_serial_entry> serial_list;

std::mutex device_list_lock;
std::list<pipeline_dev*> device_list;

// 1 already listed, 0 added, -1 without memory.
int adapter_serial_register(std::uint64_t serial, adapter_serial_entry** entry) {
    std::lock_guard lock(serial_lock);
    for (auto& e : serial_list) {
        if (e.serial == serial) {
            *entry = &e;
            return 1;
        }
    }
    try {
        serial_list.push_back({serial, 0, 0, -1});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    *entry = &serial_list.back();
    return 0;
}

struct hw_code_row {
    std::uint8_t code;
    std::uint8_t type;
    const char* refusal;  // null: supported
};

constexpr hw_code_row hw_codes[] = {
    {2, 1, "%s: V5 hardware not supported by this driver.\n"},
    {3, 2, "%s: V6 hardware not supported by this driver.\n"},
    {4, 5, "%s: S4 hardware not supported by this driver.\n"},
    {5, 4, nullptr},
    {6, 6, "%s: S5 hardware not supported by this driver.\n"},
    {7, 3, nullptr},
};

// 0 for a supported controller; -22 (with its message) otherwise.
int ctrl_hw_type_check(pipeline_dev* pd, std::uint32_t version) {
    nand_dev* nd = &pd->nand;
    for (const auto& row : hw_codes) {
        if ((version & 0x7F) != row.code) continue;
        nd->controller_type = row.type;
        if (!row.refusal) return 0;
            // The texts above are the only formats used here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        ctrl_print(ctrl_error, row.refusal, nd->name);
#pragma GCC diagnostic pop
        return -EINVAL;
    }
    ctrl_print(ctrl_error, "%s: U 0x%08x hardware not supported by this driver.\n", nd->name,
               version);
    return -EINVAL;
}

void raise(pipeline_dev* pd, std::uint32_t bits, const char* message) {
    pd->minimal_mode_flags |= bits;
    if (message) ctrl_print(ctrl_error, "%s: MINIMAL MODE DRIVER: %s\n", pd->nand.name, message);
}

void channel_error_reason(pipeline_dev* pd, int rc) {
    switch (rc) {
        case -EINTR: raise(pd, 0x5, "dual plane mode failed."); break;
        case -KQVO_EUNSUPPORTED_NAND: raise(pd, 0x401, "unsupported NAND."); break;
        case -KQVO_EHARDWARE: raise(pd, 0x1001, "hardware failure."); break;
        case microcode_error: raise(pd, 0x8001, "NCE Microcode out of date."); break;
        case -KQVO_ECALIBRATION_MISSING: raise(pd, 0x10001, "Missing calibration."); break;
        default:
            pd->minimal_mode_flags |= 0x2001;
            ctrl_print(
                ctrl_error,
                "%s: MINIMAL MODE DRIVER: General channel initialization failure. error code:%d\n",
                pd->nand.name, rc);
    }
}

void indicators_start(pipeline_dev* pd, adapter_serial_entry* entry) {
    nand_dev* nd = &pd->nand;
    static const std::uint8_t pairs[4][2] = {{2, 128}, {1, 96}, {4, 128}, {3, 32}};
    {
        std::lock_guard lock(nd->smp_bus_lock);
        for (const auto& pair : pairs) {
            // A card reached through the management protocol drives its
            // indicators there; the word is tested again before each write.
            if (nd->smp.paths[smp_function_2000].state == 1) break;
            twi_reg_write(nd->regs, 0xC4, pair[0], pair[1]);
        }
    }
    if (entry) {
        nd->indicator_word = &entry->indicator;
        std::atomic_ref<std::uint32_t>(entry->indicator).store(1, std::memory_order_relaxed);
    }
}

// Controller bring-up, one step per check or set-up. A refused controller
// stops the run; every later finding only raises a minimal-mode reason, so
// the card keeps its control device.
struct bring_up_context {
    pipeline_dev* pd;
    nand_dev* nd;
    const ctrl_params* params;
    std::uint32_t hardware_code = 0;
    bool discovered = false;
    adapter_serial_entry* entry = nullptr;
};

int step_configured(bring_up_context* c) {
    if (ctrl_reg_read(c->nd->regs, reg_build_word) != 0) return 0;
    ctrl_print(ctrl_error, "%s: Controller not fully configured\n", c->nd->name);
    return -EINVAL;
}

int step_bus_present(bring_up_context* c) {
    c->hardware_code = ctrl_reg_read(c->nd->regs, reg_hardware_code);
    if (c->hardware_code == 0xFFFFFFFF) {
        ctrl_print(ctrl_error, "%s: Startup detected lost bus enumeration.\n", c->nd->name);
        c->pd->bus_present = 0;
        channel_fail_ex(c->nd, true, fail_reason_lost_bus);
        return -EINVAL;
    }
    c->pd->bus_present = 1;
    return 0;
}

int step_hardware_type(bring_up_context* c) {
    if (ctrl_hw_type_check(c->pd, c->hardware_code) == 0) return 0;
    c->pd->minimal_mode_flags |= 1;
    return -EINVAL;
}

int step_board_information(bring_up_context* c) {
    nand_dev* nd = c->nd;
    board_info_read(nd);
    if (nd->board_info_present) {
        const std::uint32_t* w = nd->board_info_words;
        ctrl_reg_write(nd->regs, reg_running_fw_version,
                       (w[0] & 0x3FF) << 20 | (w[1] & 0x3FF) << 10 | (w[2] & 0x3FF));
        ctrl_reg_write(nd->regs, reg_running_build_word, w[7]);
    }
    return 0;
}

int step_defaults(bring_up_context* c) {
    nand_dev* nd = c->nd;
    nd->sector_size = 512;
    nd->reserve_hundredths = 200;
    nd->capacity_warning_threshold = c->params->capacity_warning_threshold;
    nd->firmware_build = ctrl_reg_read(nd->regs, reg_build_word);
    nd->controller_words[0] = ctrl_reg_read(nd->regs, reg_controller_word0);
    nd->controller_words[1] = ctrl_reg_read(nd->regs, reg_controller_word1);
    nd->controller_words[2] = ctrl_reg_read(nd->regs, reg_controller_word2);
    return 0;
}

int step_processor_run_mode(bring_up_context* c) {
    std::uint8_t status[4];
    if (!smp_i2c_probe(c->nd, 0x88) && smp_i2c_probe(c->nd, 0x8A) &&
        smp_i2c_read_status(c->nd, status) == 0)
        raise(c->pd, 0x101, "SMP Microcode not in Run mode.");
    return 0;
}

int step_firmware_fallback(bring_up_context* c) {
    if (icap_fallback_check(c->nd) < 0) raise(c->pd, 0x4001, nullptr);
    return 0;
}

int step_management_data(bring_up_context* c) {
    nand_dev* nd = c->nd;
    if (!(ctrl_reg_read(nd->regs, reg_capabilities) & capability_processor) ||
        pmp_init(&nd->link, &nd->regs, nd->pmp_mutex) != 0) {
        raise(c->pd, 0x1001, "Unable to communicate with SMP");
        return 0;
    }
    smp_discover(nd);
    c->discovered = true;
    nd->smp_present = true;
    if (mid_parse(nd, c->pd) != 0) raise(c->pd, 0x201, "failed to load midprom data");
    return 0;
}

int step_worn_ranges(bring_up_context* c) {
    worn_range_check(c->nd);
    return 0;
}

int step_adapter_serial(bring_up_context* c) {
    pipeline_dev* pd = c->pd;
    if (pd->adapter_serial == 0 && pd->adapter_serial_text[0]) {
        char* end = nullptr;
        unsigned long long number = std::strtoull(pd->adapter_serial_text, &end, 10);
        // A serial that is not a plain number is known by its hash.
        pd->adapter_serial = (*end == 0) ? number : pd->adapter_serial_hash;
    }
    char serial_text[32];
    std::snprintf(serial_text, sizeof serial_text, "%llu",
                  static_cast<unsigned long long>(pd->adapter_serial));
    pd->preallocate = preallocate_listed(c->params->preallocate_memory, serial_text);
    if (pd->board_class == 4)
        ctrl_print(ctrl_info, "%s: Mezzanine Adapter MID detected\n", c->nd->name);
    return 0;
}

int step_firmware_version(bring_up_context* c) {
    if (firmware_version_check(c->nd) != 0) raise(c->pd, 0x3, "firmware is incompatible.");
    if (c->params->force_minimal_mode) raise(c->pd, 0x11, "forced by module parameter.");
    return 0;
}

int step_adapter_list(bring_up_context* c) {
    pipeline_dev* pd = c->pd;
    pd->power_monitor_master = adapter_serial_register(pd->adapter_serial, &c->entry) == 0;
    if ((pd->board_class == 4 || pd->board_class == 5) && !c->discovered) {
        smp_path& path = c->nd->smp.paths[smp_unfilled_1];
        auto* bytes = reinterpret_cast<std::uint8_t*>(&path);
        bytes[4] = bytes[12] = 0x88;
        if (pd->power_monitor_master) bytes[2] = bytes[10] = 0x8C;
    }
    return 0;
}

int step_channel(bring_up_context* c) {
    nand_dev* nd = c->nd;
    nd->failure_flags.fetch_or(fail_flag_configuring);
    int rc = channel_init(nd);
    nd->failure_flags.fetch_and(~fail_flag_configuring);
    if (rc < 0) channel_error_reason(c->pd, rc);
    return 0;
}

int step_minimal_mark(bring_up_context* c) {
    if (c->pd->minimal_mode_flags & 1) {
        ctrl_reg_write(c->nd->regs, reg_control, control_minimal_mark);
        ctrl_reg_write(c->nd->regs, reg_control, 0);
    }
    return 0;
}

int step_indicators(bring_up_context* c) {
    indicators_start(c->pd, c->entry);
    c->nd->minimal = c->pd->minimal_mode_flags & 1;
    return 0;
}

// Nothing here needs undoing: the adapter serial entry is the driver's until
// it unloads, and the pipeline device's owner tears the channel down.
constexpr kqvo_step<bring_up_context> bring_up_steps[] = {
    {"configured", step_configured, nullptr},
    {"bus present", step_bus_present, nullptr},
    {"hardware type", step_hardware_type, nullptr},
    {"board information", step_board_information, nullptr},
    {"defaults", step_defaults, nullptr},
    {"processor run mode", step_processor_run_mode, nullptr},
    {"firmware fallback", step_firmware_fallback, nullptr},
    {"management data", step_management_data, nullptr},
    {"worn ranges", step_worn_ranges, nullptr},
    {"adapter serial", step_adapter_serial, nullptr},
    {"firmware version", step_firmware_version, nullptr},
    {"adapter list", step_adapter_list, nullptr},
    {"channel", step_channel, nullptr},
    {"minimal mark", step_minimal_mark, nullptr},
    {"indicators", step_indicators, nullptr},
};

void pipeline_dev_destroy(pipeline_dev* pd) {
    channel_teardown(&pd->nand);
    ctrl_record* ctrl = pd->ctrl;
    if (ctrl && ctrl->registry) {
        if (pd->has_card_number) ctrl->registry->ops->free(ctrl->registry, pd, pd->card_number);
        ctrl->registry->ops->release(ctrl->registry);
        ctrl->registry = nullptr;
    }
    delete pd;
}

int pipeline_dev_create(ctrl_record* ctrl, std::int64_t held_number) {
    auto* pd = new (std::nothrow) pipeline_dev;
    if (!pd) {
        ctrl_print(ctrl_error, "%s: failed to get memory for pipeline device structure\n",
                   ctrl->name);
        return -ENOMEM;
    }
    pd->ctrl = ctrl;
    int rc = card_number_registry_create(1, nullptr, nullptr, &ctrl->registry);
    if (rc == 0 && held_number >= 0)
        pd->card_number = static_cast<std::uint32_t>(held_number);
    else if (rc == 0)
        rc = ctrl->registry->ops->alloc(ctrl->registry, pd, 0, &pd->card_number);
    if (rc != 0) {
        if (ctrl->registry) ctrl->registry->ops->release(ctrl->registry);
        ctrl->registry = nullptr;
        delete pd;
        return rc;
    }
    pd->has_card_number = held_number < 0;  // a held number stays with its holder
    std::snprintf(pd->name, sizeof pd->name, "%s", ctrl->name);
    std::snprintf(pd->control_name, sizeof pd->control_name, "zdv%u", pd->card_number);
    nand_dev* nd = &pd->nand;
    nd->pipeline = pd;
    nd->regs = ctrl->regs;
    nd->hardware_queues = ctrl->hardware_queues;
    std::snprintf(nd->name, sizeof nd->name, "zdv%u:0", pd->card_number);
    std::memset(nd->mid.calibration, 0xFF, sizeof nd->mid.calibration);
    ctrl->pipeline = pd;
    rc = ctrl_bring_up(pd);
    if (rc != 0) {
        ctrl->pipeline = nullptr;
        pipeline_dev_destroy(pd);
        return rc;
    }
    return 0;
}

}  // namespace

int ctrl_configure(const char* location, const ctrl_regs& regs, ctrl_record** out,
                   std::int64_t card_number) {
    char name[256];
    std::snprintf(name, sizeof name, "Tarvex %s", location);
    auto* ctrl = new (std::nothrow) ctrl_record;
    if (!ctrl) {
        ctrl_print(ctrl_error, "%s: failed to get memory for control structure\n", name);
        return -ENOMEM;
    }
    std::memcpy(ctrl->name, name, sizeof name);
    if (!regs.read32 || !regs.write32) {
        ctrl_print(ctrl_error, "%s: failed to get memory regions\n", name);
        delete ctrl;
        return -ENOMEM;
    }
    ctrl->regs = regs;
    ctrl->hardware_queues = ctrl_hardware_queue_count(regs);
    ctrl_hw_lock_and_reset(regs, ctrl->name, ctrl->hardware_queues);
    ctrl_print(ctrl_info, "%s: Configuring controller.\n", ctrl->name);
    int rc = pipeline_dev_create(ctrl, card_number);
    if (rc != 0) {
        ctrl_print(ctrl_error, "%s: Controller failed to initialize (error %d)\n", ctrl->name, rc);
        delete ctrl;
        return rc;
    }
    *out = ctrl;
    return 0;
}

int ctrl_bring_up(pipeline_dev* pd) {
    bring_up_context context{pd, &pd->nand, &ctrl_params_current()};
    ctrl_print(ctrl_info, "%s: Starting controller\n", context.nd->name);
    return kqvo_steps_run(bring_up_steps, &context);
}

int ctrl_start(ctrl_record* ctrl) {
    if (!ctrl) return -EINVAL;
    unsigned queues = ctrl_hardware_queue_count(ctrl->regs);
    for (unsigned q = 0; q < queues; ++q) ctrl_queue_write(ctrl->regs, q, qreg_control, 1);
    return 0;
}

void ctrl_release(ctrl_record* ctrl) {
    if (!ctrl) return;
    if (ctrl->pipeline) nand_dev_stop(ctrl->pipeline, true);
    // Leaving the working power state: with the channel stopped, the
    // controller's command-queue slots are reset before the queues' memory
    // goes with the pipeline device.
    if (ctrl->regs.write32) ctrl_reset_queues(ctrl->regs);
    if (ctrl->pipeline) pipeline_dev_destroy(ctrl->pipeline);
    delete ctrl;
}

int nand_dev_start(pipeline_dev* pd) {
    nand_dev* nd = &pd->nand;
    ctrl_print(ctrl_info, "%s: Starting device %s\n", pd->control_name, pd->name);
    int rc = 0;
    if (!(pd->minimal_mode_flags & 1)) {
        // A card in minimal mode keeps its control device but never starts
        // the data channel (threads, monitoring, write path).
        rc = channel_start(nd);
        if (rc == -KQVO_ECHANNEL_FAILED)
            ctrl_print(ctrl_error, "%s: Channel failure detected during data channel startup\n",
                       nd->name);
        if (rc != 0 && rc != -EAGAIN)
            ctrl_print(ctrl_error, "%s: Failed to complete data channel startup\n", nd->name);
        if (rc == 0)
            pd->channel_started = true;
        else
            ctrl_print(ctrl_error, "%s: Device is unavailable.\n", nd->name);
    }
    if (rc == 0) {
        std::lock_guard lock(device_list_lock);
        device_list.push_front(pd);
        pd->on_device_list = true;
    }
    if (rc < 0)
        ctrl_print(ctrl_error, "%s: Driver start failed with error %d: %s\n", nd->name, rc,
                   kqvo_errno_names[kqvo_errno_translation_index(rc)].message);
    else
        ctrl_print(ctrl_info, "%s: probed %s\n", pd->name, pd->control_name);
    return rc;
}

void nand_dev_stop(pipeline_dev* pd, bool) {
    if (pd->channel_started) {
        channel_stop(&pd->nand);
        pd->channel_started = false;
    }
    if (pd->on_device_list) {
        std::lock_guard lock(device_list_lock);
        device_list.remove(pd);
        pd->on_device_list = false;
    }
}

int nand_dev_for_each(int (*fn)(pipeline_dev* pd, void* user), void* user) {
    std::unique_lock lock(device_list_lock, std::try_to_lock);
    if (!lock.owns_lock()) return -EBUSY;
    for (pipeline_dev* pd : device_list)
        if (int rc = fn(pd, user); rc != 0) return rc;
    return 0;
}

void minimal_mode_report(const pipeline_dev* pd, int startup_error, minimal_mode_state* out) {
    std::uint32_t flags = pd->minimal_mode_flags;
    std::uint32_t reported = 0;
    for (unsigned bit : {1u, 2u, 3u, 4u, 6u, 7u})
        if (flags & (1u << bit)) reported |= 1u << (bit - 1);
    reported |= flags & 0xFFF00;  // bits 8 to 19 as they are
    if (startup_error == -ENOMEM) reported |= 0x80;
    out->reason_bits = reported;
    out->minimal = ((flags & 1) || startup_error == -ENOMEM) ? 1 : 0;
}

void worn_range_check(nand_dev* nd) {
    const mid_values& m = nd->mid;
    if (m.worn_range_count == 0) return;
    if (m.block_range_base == 0 && m.block_range_count == 0xFFFF) {
        ctrl_print(ctrl_info, "%s: NAND modules have worn ranges, but no reduced range selected.\n",
                   nd->name);
        return;
    }
    unsigned reduced_start = m.block_range_base;
    unsigned reduced_end = m.block_range_base + m.block_range_count;
    for (unsigned i = 0; i < m.worn_range_count; ++i) {
        unsigned start = m.worn_ranges[i][0];
        unsigned end = start + m.worn_ranges[i][1];
        if (reduced_start < end && reduced_end >= start)
            ctrl_print(ctrl_info,
                       "%s: Worn range of %u-%u overlaps card's reduced range of %u-%u\n", nd->name,
                       start, end, reduced_start, reduced_end);
    }
}

int ctrl_driver_init() {
    // Completed requests are finished on the processor of their owner.
    if (int rc = cpu_queues_init(); rc != 0) {
        ctrl_driver_fini();
        return rc;
    }
    return 0;
}

void ctrl_driver_fini() {
    cpu_queues_fini();
    std::lock_guard lock(serial_lock);
    serial_list.clear();
}

}  // namespace qvo::driver
