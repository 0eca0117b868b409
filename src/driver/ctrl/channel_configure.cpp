#include "driver/ctrl/channel_configure.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>

#include "driver/ctrl/bank_cmd.h"
#include "driver/ctrl/bank_engine.h"
#include "driver/ctrl/channel_encoder.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/channel_geometry.h"
#include "driver/ctrl/channel_reset.h"
#include "driver/ctrl/controller_prepare.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/ecc_page.h"
#include "driver/ctrl/nand_part.h"
#include "driver/ctrl/nce_microcode.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_steps.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t config_bit_13 = 1u << 13;
constexpr std::uint32_t channel_flag_needs_completion = 1u << 21;
constexpr int hardware_failure = -KQVO_EHARDWARE;

// The driver-wide one-shot register dump: bit 1 while a dump is taken or
// waits to be printed.
std::atomic<std::uint32_t> dump_flags{0};

void config_dump(nand_dev* nd)
{
    if (dump_flags.fetch_or(2) & 2)
        ctrl_print(ctrl_info, "%s: Ignoring subsequent CSR dump - already in progress.\n", nd->name);
}

int mid_invalid(nand_dev* nd)
{
    ctrl_print(ctrl_error, "%s: Manufacturing configuration data invalid. Please contact Customer Support.\n",
               nd->name);
    return hardware_failure;
}

int dumped(nand_dev* nd, int rc)
{
    config_dump(nd);
    return rc;
}

// The interface calibration check belongs to the driver's calibration
// service; until it exists a card's calibration is taken as present.
int interface_calibration_check(nand_dev*) { return 0; }
// Dynamic equalization of read levels and the pad strength set-up are
// built with the read path; until then configuration leaves the levels
// and strengths at the controller's defaults.
int dyn_eq_setup(nand_dev*) { return 0; }
void pad_strength_setup(nand_dev*, std::uint32_t, std::uint32_t) {}

// The part behind the canonical identity, its timing and geometry.
int part_identify(nand_dev* nd)
{
    channel_config& c = nd->config;
    nand_timing t{};
    t.bank_engine = nd->bank_engine;
    t.clock_programming = c.interface_options[0] != 0;
    t.timing_switching = c.interface_options[2] != 0;
    t.part_class = 0;
    if (int rc = nand_identify(nd, &t, nd->nand_identity, sizeof nd->nand_identity); rc != 0)
        return rc;
    c.config_word |= 1u << 1;
    timing_registers_program(nd, &t, use_command_timeouts != 0);
    ctrl_delay_us(1000);
    c.timing = t;
    c.row_bits = static_cast<std::uint8_t>(t.row_bits);
    c.page_bits = static_cast<std::uint8_t>(t.page_bits);
    c.blocks_per_unit = t.blocks_per_unit;
    c.dies_per_target = static_cast<std::uint8_t>(t.dies_per_target);
    nd->pages_per_block = t.pages_per_block;
    nd->raw_page_bytes = 17600;
    nd->page_size = 16384;
    c.spare_bytes = 1216;
    c.two_plane_active = t.two_plane;
    nd->planes = t.two_plane ? 2 : 1;
    c.eq_words[0] = t.two_plane ? 0x301EF : 0x309EF;
    c.eq_words[1] = 0xA100A0;
    c.eq_words[2] = 0xA300A2;
    c.eq_words[3] = 0;
    c.eq_words[4] = 0xA4;
    return 0;
}

// Dies folded into the row address or counted as banks.
void dies_fold(nand_dev* nd, std::uint32_t* b)
{
    channel_config& c = nd->config;
    c.die_address_step = 0;
    unsigned dies = c.dies_per_target;
    std::uint32_t per_channel = nd->banks_per_channel ? nd->banks_per_channel : 1;
    if (*b == c.usable_banks && c.available_banks > *b) {
        std::uint32_t m = c.available_banks / per_channel;
        if (dies != 1) {
            c.die_address_step = 1u << (c.row_bits + c.page_bits);
            if (dies > m) {
                dies /= m;
                c.dies_per_target = static_cast<std::uint8_t>(dies);
                c.row_bits = static_cast<std::uint8_t>(c.row_bits + dies - 1);
                c.blocks_per_unit *= dies;
            }
            c.config_word &= ~config_bit_13;
            *b *= dies;
            c.usable_banks *= dies;
            if (!c.mark31)
                mid_invalid(nd);
        }
    } else if (dies > 1) {
        c.die_address_step = 1u << (c.row_bits + c.page_bits);
        c.row_bits = static_cast<std::uint8_t>(c.row_bits + dies - 1);
        c.blocks_per_unit *= dies;
    }
}

// Configuration after the controller is prepared, one step per stage. The
// banks found by the reset stage and the count the later stages narrow them
// to travel in the context.
struct configure_context {
    nand_dev* nd;
    std::uint32_t found = 0;  // banks that answered the reset
    std::uint32_t banks = 0;  // banks the channel will use
};

int step_controller(configure_context* x)
{
    x->nd->config.mark31 = x->nd->mid.controller_mark31 ? 1 : 0;
    return controller_prepare(x->nd);
}

int step_nand_clock(configure_context* x)
{
    nand_dev* nd = x->nd;
    if (!(ctrl_reg_read(nd->regs, reg_power_status) & nand_clock_locked)) {
        ctrl_print(ctrl_info, "%s: Nand DCM not locked (%d)...exiting\n", nd->name, 0);
        return hardware_failure;
    }
    if (nd->bank_engine) {
        if (int rc = nce_microcode_boot(nd); rc != 0)
            return rc;
        nd->config.interface_options[1] = 0;
    }
    return 0;
}

int step_bank_reset(configure_context* x)
{
    nand_dev* nd = x->nd;
    channel_config& c = nd->config;
    if (int rc = channel_reset_and_configure(nd, &x->found); rc != 0)
        return dumped(nd, rc);
    c.min_good_pads = std::max(nd->data_pads * 55 / 100 + c.parity_pads, nd->total_pads / 2 + 1);
    nd->min_good_data_pads = c.min_good_pads - c.parity_pads;
    if (nd->mid.pads_per_bank != 0 && nd->mid.pads_per_bank != nd->total_pads)
        return dumped(nd, mid_invalid(nd));
    ctrl_reg_write(nd->regs, reg_total_pads, nd->total_pads);
    c.programmed_total_pads = nd->total_pads;
    nd->channel_flags.fetch_and(~channel_flag_configuring);
    return 0;
}

int step_calibration(configure_context* x)
{
    if (int rc = interface_calibration_check(x->nd); rc < 0)
        return dumped(x->nd, rc);
    return 0;
}

int step_part(configure_context* x)
{
    if (int rc = part_identify(x->nd); rc != 0)
        return dumped(x->nd, rc);
    return 0;
}

int step_bank_engine(configure_context* x)
{
    nand_dev* nd = x->nd;
    x->banks = x->found;
    if (nd->bank_engine) {
        if (nd->config.timing.selector & ~2u) {
            if (int rc = nce_microcode_boot(nd); rc != 0)
                return rc;
            ctrl_cmd_queue_program(nd, true);
        }
        if (nce_engine_setup(nd, channel_bank_mask(x->banks)) != 0)
            return dumped(nd, hardware_failure);
    }
    if (x->banks == 0) {
        ctrl_print(ctrl_error, "%s: Failed to successfully initialize any banks\n", nd->name);
        return dumped(nd, hardware_failure);
    }
    if (nd->mid.physical_banks != 0 && nd->mid.physical_banks != nd->banks_per_channel)
        return dumped(nd, mid_invalid(nd));
    return 0;
}

int step_bank_count(configure_context* x)
{
    nand_dev* nd = x->nd;
    channel_config& c = nd->config;
    dies_fold(nd, &x->banks);
    if (std::uint32_t limit = nd->mid.bank_limit; limit != 0) {
        if (c.usable_banks < limit)
            return dumped(nd, mid_invalid(nd));
        if (c.available_banks > limit)
            ctrl_print(ctrl_info, "%s: Limiting to %d banks\n", nd->name, static_cast<int>(limit));
        x->banks = limit;
    }
    if (nd->queues_in_use > 1) {
        c.multi_queue = true;
        ctrl_print(ctrl_info, "%s: Multiple queues enabled\n", nd->name);
        ctrl_reg_write(nd->regs, reg_queue_mode, 2);
    }
    return 0;
}

int step_bank_config(configure_context* x)
{
    nand_dev* nd = x->nd;
    channel_config& c = nd->config;
    const ctrl_regs& r = nd->regs;
    ctrl_reg_write(r, reg_bank_enable, channel_bank_mask(x->banks));
    c.config_word = c.mark31 ? (c.config_word & ~config_bit_13) : (c.config_word | config_bit_13);
    // The part gives no second row shift here: both choices are 0.
    c.row_shift = 0;
    c.config_word = (c.config_word & ~(0x1Fu << 5)) | static_cast<std::uint32_t>(c.row_shift & 0x1F) << 5;
    if (nd->bank_engine) {
        if (int rc = bank_config_set(nd, nd->banks_per_channel, static_cast<std::uint8_t>(x->banks),
                                     !(c.config_word & config_bit_13),
                                     static_cast<std::uint8_t>(c.row_bits + c.page_bits));
            rc != 0)
            return dumped(nd, rc);
    } else {
        ctrl_reg_write(r, reg_bank_config, c.config_word);
    }
    return 0;
}

int step_ecc(configure_context* x)
{
    nand_dev* nd = x->nd;
    const ctrl_regs& r = nd->regs;
    if (int rc = ecc_geometry_config(nd); rc != 0) {
        ctrl_print(ctrl_error, "%s: Unable to configure ECC (%d)\n", nd->name, rc);
        return rc;
    }
    std::uint32_t units = nd->ecc_alignment_bytes ? nd->codeword_data_bytes / nd->ecc_alignment_bytes : 0;
    for (std::uint32_t reg : {reg_encoder_alignment_units, reg_decoder_alignment_units}) {
        std::uint32_t old = ctrl_reg_read(r, reg);
        ctrl_reg_write(r, reg, (old & 0xFFFF0000u) | ((units - 1) & 0xFFFF));
    }
    ctrl_reg_write(r, reg_encoder_offset, 0);
    ctrl_reg_write(r, reg_decoder_offset, 0);
    return 0;
}

int step_planes_and_banks(configure_context* x)
{
    nand_dev* nd = x->nd;
    std::uint8_t request = nd->mid.two_plane_request;
    const bool two_plane = nd->config.two_plane_active;
    if ((request == 1 && !two_plane) || (request == 0 && two_plane)) {
        ctrl_print(ctrl_error, "%s: Failed to %sable two plane mode\n", nd->name, request == 1 ? "en" : "dis");
        return -EINTR;
    }
    if (!std::has_single_bit(x->banks)) {
        ctrl_print(ctrl_error, "%s: Number of banks %d is not an even power of 2\n", nd->name,
                   static_cast<int>(x->banks));
        return dumped(nd, -EINVAL);
    }
    return 0;
}

int step_block_range(configure_context* x)
{
    nand_dev* nd = x->nd;
    channel_config& c = nd->config;
    std::uint32_t in_range = 0;
    if (int rc = block_range_check(nd, c.blocks_per_unit, &in_range); rc != 0)
        return dumped(nd, rc);
    c.blocks_in_range = static_cast<std::uint16_t>(in_range);
    c.block_range_base = nd->mid.block_range_base;
    nd->banks = x->banks;
    c.pages_per_stripe = nd->pages_per_block * x->banks;
    return 0;
}

int step_equalization(configure_context* x)
{
    nand_dev* nd = x->nd;
    channel_config& c = nd->config;
    if (dyn_eq_setup(nd) != 0) {
        ctrl_print(ctrl_error, "%s: Equalization parameter initialization failed.  Entering minimal mode.\n",
                   nd->name);
        return dumped(nd, hardware_failure);
    }
    if (c.eq_registers) {
        c.eq_words[0] = (c.eq_words[0] & ~(0xFu << 24) & ~(1u << 17)) |
                        static_cast<std::uint32_t>(c.timing.part_eq[0] & 0xF) << 24;
        const auto& regs = reg_equalization;
        for (int i = 0; i < 5; ++i)
            ctrl_reg_write(nd->regs, regs[i], c.eq_words[i]);
        const std::uint32_t twelve = 12;
        if (nd->bank_engine && bank_feature_write(nd, channel_bank_mask(x->found), 1, &twelve) != 0) {
            ctrl_print(ctrl_error, "%s: Equalization initialization failure\n", nd->name);
            return dumped(nd, hardware_failure);
        }
    }
    if (nd->mid.eq_table1_length == 0) {
        ctrl_print(ctrl_error, "%s: Required equalization parameter data not present. Entering minimal mode.\n",
                   nd->name);
        return dumped(nd, hardware_failure);
    }
    return 0;
}

int step_stripe(configure_context* x)
{
    nand_dev* nd = x->nd;
    channel_config& c = nd->config;
    c.log2_banks = static_cast<std::uint8_t>(std::countr_zero(x->banks));
    c.stripe_bytes = static_cast<std::uint64_t>(c.pages_per_stripe) * nd->page_data_bytes;
    c.stripe_bytes_min = static_cast<std::uint64_t>(c.pages_per_stripe) * nd->page_data_bytes_min;
    c.stripe_bytes_ecc = static_cast<std::uint64_t>(c.pages_per_stripe) * nd->page_ecc_bytes;
    if (nd->ecc_strength != 0)
        pad_strength_setup(nd, nd->ecc_strength, nd->codeword_bytes * 8);
    c.fixed_word = 0x7FFFFF8;
    c.sector_size_plus8 = nd->sector_size + 8;

    std::uint32_t cdb = nd->codeword_data_bytes ? nd->codeword_data_bytes : 1;
    std::uint32_t page_ecc = nd->page_ecc_bytes ? nd->page_ecc_bytes : 1;
    std::uint64_t span = static_cast<std::uint64_t>((cdb + 4103) / cdb + 1) * nd->codeword_bytes +
                         nd->page_ecc_bytes + c.buffer_depth - 1;
    ctrl_reg_write(nd->regs, reg_write_span, static_cast<std::uint32_t>(span / page_ecc * nd->planes));
    // The replies of configuration's own bank commands ask the drain for a
    // completion pass; no request was in flight, so there is none to run.
    nd->channel_flags.fetch_and(~channel_flag_needs_completion);
    channel_encoder_configure(nd);
    return 0;
}

// Register and geometry set-up only: a failed configuration leaves the
// geometry as far as it got (the channel restart configures again), so no
// step has a cleanup.
constexpr kqvo_step<configure_context> configure_steps[] = {
    {"controller", step_controller, nullptr},
    {"nand clock", step_nand_clock, nullptr},
    {"bank reset", step_bank_reset, nullptr},
    {"calibration", step_calibration, nullptr},
    {"part", step_part, nullptr},
    {"bank engine", step_bank_engine, nullptr},
    {"bank count", step_bank_count, nullptr},
    {"bank config", step_bank_config, nullptr},
    {"ecc", step_ecc, nullptr},
    {"planes and banks", step_planes_and_banks, nullptr},
    {"block range", step_block_range, nullptr},
    {"equalization", step_equalization, nullptr},
    {"stripe", step_stripe, nullptr},
};

}  // namespace

void channel_config_dump_reset_for_test() { dump_flags.store(0); }

int channel_configure(nand_dev* nd)
{
    configure_context context{nd};
    return kqvo_steps_run(configure_steps, &context);
}

}  // namespace qvo::driver
