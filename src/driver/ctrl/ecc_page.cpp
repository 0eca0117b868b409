#include "driver/ctrl/ecc_page.h"

#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/ecc_layout.h"

namespace qvo::driver {

namespace {

// Data bytes of a page spread over `pads` data pads of `usable` bytes each.
std::uint32_t page_data(const nand_dev* nd, std::uint32_t pads, std::uint64_t usable)
{
    std::uint64_t codeword = nd->codeword_bytes;
    std::uint64_t x = pads * usable / codeword * codeword;
    std::uint64_t align = nd->ecc_alignment_bytes ? nd->ecc_alignment_bytes : 1;
    while (x > codeword && x % align != 0)
        x -= codeword;
    if (x % align != 0)
        x = 0;
    return static_cast<std::uint32_t>(x / codeword * nd->codeword_data_bytes);
}

}  // namespace

int ecc_geometry_config(nand_dev* nd)
{
    std::uint32_t per_sector = nd->mid.ecc_blocks_per_sector ? nd->mid.ecc_blocks_per_sector : 1;
    ecc_geometry g;
    g.raw_page_bytes = nd->raw_page_bytes;
    g.blocks_per_sector = per_sector;
    g.planes = nd->planes ? nd->planes : 1;
    g.total_pads = nd->total_pads ? nd->total_pads : 1;
    if (int rc = ecc_layout_select(nd, &g); rc != 0)
        return rc;
    nd->codeword_bytes = g.codeword_bytes;
    nd->codeword_data_bytes = g.codeword_data_bytes;
    nd->codeword_ecc_bytes = g.codeword_ecc_bytes;
    nd->ecc_strength = g.strength;
    nd->ecc_sector_bytes = g.codeword_bytes * per_sector;
    nd->ecc_sector_data_bytes = g.codeword_data_bytes * per_sector;

    ctrl_reg_write(nd->regs, reg_sector_bytes, nd->ecc_sector_bytes);
    ctrl_reg_write(nd->regs, reg_sector_data_bytes, nd->ecc_sector_data_bytes);
    ctrl_reg_write(nd->regs, reg_sector_mask, 0xFFFFFFFF);
    ctrl_reg_set_bits(nd->regs, reg_decoder_control, decoder_control_strength);
    std::uint32_t strength = ctrl_reg_read(nd->regs, reg_decoder_units);
    ctrl_reg_write(nd->regs, reg_decoder_units, (strength & ~0xFF0000u) | (nd->ecc_strength & 0xFF) << 16);

    std::uint64_t usable = static_cast<std::uint64_t>(nd->raw_page_bytes / nd->ecc_sector_bytes) * g.planes *
                           nd->ecc_sector_bytes;
    nd->page_data_bytes = page_data(nd, nd->data_pads, usable);
    nd->page_data_bytes_min = page_data(nd, nd->min_good_data_pads, usable);
    nd->page_ecc_bytes = static_cast<std::uint32_t>(
        nd->page_data_bytes +
        static_cast<std::uint64_t>(nd->page_data_bytes) * nd->codeword_ecc_bytes / nd->codeword_data_bytes);
    return 0;
}

}  // namespace qvo::driver
