#include "driver/ctrl/channel_encoder.h"

#include <mutex>

#include "driver/ctrl/bank_cmd.h"
#include "driver/ctrl/nand_cmd.h"
#include "driver/ctrl/nand_part.h"

namespace qvo::driver {

namespace {

std::uint32_t remap_rows(const nand_dev* nd, std::uint32_t row) { return page_addr_remap(&nd->config.timing, row); }

}  // namespace

void cmd_queue_credits_read(nand_dev* nd)
{
    const ctrl_regs& r = nd->regs;
    std::uint32_t state = r.read32(r.context, 0x148);
    if (state == 0xFFFFFFFF)
        return;
    std::int64_t t = static_cast<std::int64_t>(nd->command_producer) + (state >> 13) - 0x20000;
    if (t < 0)
        t += 0x20000;
    nd->config.queue_credits[0] = static_cast<std::uint32_t>(0x20000 - t);
    nd->config.queue_credits[1] = 0x200 - (state & 0x3FF);
}

void channel_encoder_configure(nand_dev* nd)
{
    const channel_config& c = nd->config;
    nand_cmd_geometry g;
    g.banks = nd->banks;
    g.banks_log2 = c.log2_banks;
    g.banks_per_channel = nd->banks_per_channel;
    g.die_step = c.die_address_step;
    g.block_base = c.block_range_base;
    g.planes = nd->planes;
    g.two_plane = c.two_plane_active;
    g.page_bits = c.page_bits;
    g.row_bits = c.row_bits;
    g.remap = c.timing.remap ? remap_rows : nullptr;
    g.total_pads = nd->total_pads;
    g.total_pads_rounded = c.total_pads_rounded;
    g.parity_pads = c.parity_pads;
    g.pages_per_stripe = c.pages_per_stripe;
    g.ecc_sector_bytes = nd->ecc_sector_bytes;
    g.ecc_sector_data_bytes = nd->ecc_sector_data_bytes;
    g.codeword_bytes = nd->codeword_bytes;
    g.codeword_data_bytes = nd->codeword_data_bytes;
    g.bus_cycle_bytes = c.timing.bytes_per_cycle[1];
    g.bank_engine = nd->bank_engine;
    g.eq_capable = c.eq_registers != 0;
    g.eq_word0 = c.eq_words[0];
    {
        std::lock_guard lock(nd->command_lock);
        nand_cmd_configure(nd, g);
    }
    ctrl_cmd_queue_program(nd, true);
    cmd_queue_credits_read(nd);
    std::lock_guard lock(nd->command_lock);
    nd->cmd.queue.credits[0] = static_cast<std::int32_t>(c.queue_credits[0]);
    nd->cmd.queue.credits[1] = static_cast<std::int32_t>(c.queue_credits[1]);
}

}  // namespace qvo::driver
