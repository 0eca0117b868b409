#include "driver/ctrl/controller_prepare.h"

#include <algorithm>

#include "driver/ctrl/bank_cmd.h"
#include "driver/ctrl/channel_encoder.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/channel_geometry.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/nand_part.h"
#include "driver/ctrl/smp_discover.h"
#include "driver/ctrl/voltage_alarm.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_steps.h"

namespace qvo::driver {

namespace {

struct prepare_context {
    nand_dev* nd;
    std::uint32_t capabilities = 0;
    std::uint32_t configuration = 0;
};

int step_state_reset(prepare_context* x)
{
    nand_dev* nd = x->nd;
    channel_config& c = nd->config;
    const ctrl_regs& r = nd->regs;
    c.row_shift = 0;
    c.ecc_alignment_bits = ctrl_reg_read(r, reg_ecc_alignment) & 0xFFFF;
    nd->ecc_alignment_bytes = c.ecc_alignment_bits / 8;
    c.pad_group = 8;
    // Command-queue indexes back to 0 (the controller's bank counts with
    // them) and the bank state forgotten.
    ctrl_cmd_queue_program(nd, true);
    nd->window_semaphore = ctrl_reg_read(r, reg_fw_version) >= firmware_min;
    ctrl_reg_write(r, reg_nand_select, 0);
    return 0;
}

int step_default_timing(prepare_context* x)
{
    nand_dev* nd = x->nd;
    nand_timing defaults{};
    timing_defaults_load(&defaults);
    timing_registers_program(nd, &defaults, use_command_timeouts != 0);
    for (unsigned q = 0; q < nd->hardware_queues && q < 16; ++q)
        ctrl_queue_write(nd->regs, q, qreg_status, 0);
    ctrl_delay_us(1000);
    return 0;
}

int step_power_good(prepare_context* x)
{
    std::uint32_t power = ctrl_reg_read(x->nd->regs, reg_power_status);
    if ((power & power_good) && !(power & power_bad_no_flush))
        return 0;
    ctrl_print(ctrl_error, "%s: Power Good signal invalid : PG=0x%08x PGR1=0x%08x PBAD_NOFLUSH=0x%08x\n",
               x->nd->name, (power >> 3) & 1, (power >> 16) & 1, (power >> 15) & 1);
    return -KQVO_EHARDWARE;
}

int step_error_interrupts(prepare_context* x)
{
    nand_dev* nd = x->nd;
    const ctrl_regs& r = nd->regs;
    // Error interrupts from here on are queued until the channel starts.
    nd->failure_flags.fetch_or(fail_flag_configuring);
    ctrl_reg_write(r, reg_interrupt_mask, 0x6000000A);
    ctrl_reg_write(r, reg_error_mask, use_command_timeouts ? 0xFFFFFFF8 : 0xFFFFFFFA);
    ctrl_reg_write(r, reg_timing_apply, 0);
    ctrl_delay_us(1000);
    powercut_flush_report(nd);
    cmd_queue_credits_read(nd);
    return 0;
}

int step_codec_defaults(prepare_context* x)
{
    const ctrl_regs& r = x->nd->regs;
    for (std::uint32_t reg : {reg_encoder_fill[0], reg_encoder_fill[1]})
        ctrl_reg_write(r, reg, 0xF7F7F7F7);
    for (std::uint32_t reg : {reg_encoder_fill[2], reg_encoder_fill[3]})
        ctrl_reg_write(r, reg, 0xF3F3F3F3);
    ctrl_reg_write(r, reg_decoder_mode, 0);
    ctrl_reg_write(r, reg_decoder_pad_select, 0xFF0F);
    ctrl_reg_write(r, reg_channel_mode, 0);
    for (std::uint32_t reg = reg_channel_clear_first; reg <= reg_channel_clear_last; reg += 4)
        ctrl_reg_write(r, reg, 0);
    return 0;
}

int step_capabilities(prepare_context* x)
{
    nand_dev* nd = x->nd;
    channel_config& c = nd->config;
    const ctrl_regs& r = nd->regs;
    const std::uint32_t caps = x->capabilities = ctrl_reg_read(r, reg_capabilities);
    const std::uint32_t geometry = x->configuration = ctrl_reg_read(r, reg_configuration);
    c.capability_level_1 = (caps >> 30) >= 1;
    c.capability_level_2 = (caps >> 30) >= 2;
    c.per_codeword_status = (caps >> 22) & 1;
    c.eq_registers = (caps >> 21) & 1;
    c.calibration_support = (geometry >> 5) & 1;
    ctrl_reg_write(r, reg_decoder_enable, 1);
    c.log2_banks = 3;
    c.reported_pads = (caps >> 4) & 0xFF;
    std::uint32_t banks = ctrl_reg_read(r, reg_banks);
    c.available_banks = banks >> 16;
    nd->banks_per_channel = static_cast<std::uint8_t>(banks);
    c.config_word = 0;
    return 0;
}

int step_controller_type(prepare_context* x)
{
    nand_dev* nd = x->nd;
    channel_config& c = nd->config;
    const std::uint32_t geometry = x->configuration;
    if (nd->controller_type == 3) {
        std::fill(std::begin(c.interface_options), std::end(c.interface_options), 1);
        c.clock_delay_option = geometry & 1;
        nd->bank_engine = (geometry >> 3) & 1;
        c.flag_1238_6 = (geometry >> 6) & 1;
        if (c.reported_pads == 30)
            c.pad_group = 10;
    } else {
        ctrl_print(ctrl_error, "%s: Identified unknown firmware type = %d\n", nd->name,
                   static_cast<int>(nd->controller_type));
        std::fill(std::begin(c.interface_options), std::end(c.interface_options), 0);
        nd->bank_engine = false;
    }
    return 0;
}

int step_pad_geometry(prepare_context* x)
{
    nand_dev* nd = x->nd;
    channel_config& c = nd->config;
    const ctrl_regs& r = nd->regs;
    c.buffer_depth = ctrl_reg_read(r, reg_buffer_depth);
    pad_geometry g;
    if (int rc = pad_geometry_check(nd, c.reported_pads, ctrl_reg_read(r, reg_data_pads), &g); rc != 0)
        return rc;
    nd->data_pads = g.data_pads;
    c.parity_pads = g.parity_pads;
    nd->total_pads = g.total_pads;
    c.total_pads_at_start = g.total_pads;
    return 0;
}

int step_banks_and_pads(prepare_context* x)
{
    nand_dev* nd = x->nd;
    channel_config& c = nd->config;
    const ctrl_regs& r = nd->regs;
    c.usable_banks = std::min<std::uint32_t>(c.available_banks, nd->banks_per_channel);
    ctrl_reg_write(r, reg_bank_enable, channel_bank_mask(c.usable_banks));
    if (!nd->bank_engine)
        ctrl_reg_write(r, reg_bank_config, c.config_word);
    ctrl_reg_write(r, reg_total_pads, nd->total_pads);
    c.total_pads_rounded = (nd->total_pads + c.pad_group - 1) / c.pad_group * c.pad_group;
    ctrl_reg_write(r, reg_pad_groups, c.total_pads_rounded / c.pad_group);
    return 0;
}

int step_configuring(prepare_context* x)
{
    nand_dev* nd = x->nd;
    nd->planes = 1;
    nd->config.two_plane_active = false;
    nd->channel_flags.fetch_or(channel_flag_configuring);
    std::fill(std::begin(nd->bad_pads), std::end(nd->bad_pads), 0);
    return 0;
}

// Register set-up only: nothing to undo when a later step fails, as the
// next configuration starts again from the state reset.
constexpr kqvo_step<prepare_context> prepare_steps[] = {
    {"state reset", step_state_reset, nullptr},
    {"default timing", step_default_timing, nullptr},
    {"power good", step_power_good, nullptr},
    {"error interrupts", step_error_interrupts, nullptr},
    {"codec defaults", step_codec_defaults, nullptr},
    {"capabilities", step_capabilities, nullptr},
    {"controller type", step_controller_type, nullptr},
    {"pad geometry", step_pad_geometry, nullptr},
    {"banks and pads", step_banks_and_pads, nullptr},
    {"configuring", step_configuring, nullptr},
};

}  // namespace

int controller_prepare(nand_dev* nd)
{
    prepare_context context{nd};
    return kqvo_steps_run(prepare_steps, &context);
}

}  // namespace qvo::driver
