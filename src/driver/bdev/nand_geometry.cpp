#include "driver/bdev/nand_geometry.h"

#include <cerrno>
#include <cstring>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

namespace {

// Every packet starts with its 8-byte label; the media carries nothing else
// per packet on these cards.
constexpr std::uint8_t packet_overhead = 8;

}  // namespace

int nand_geometry_build(nand_geometry* out, const nand_geometry_source& s)
{
    if (s.erase_blocks == 0 || s.erase_blocks > 0xFFFF || s.banks < 1 || s.banks > 8 || s.total_pads < 1 ||
        s.total_pads > 30 || s.data_pads < 1 || s.data_pads > s.total_pads || (s.planes != 1 && s.planes != 2) ||
        s.pages_per_block == 0 || s.ecc_chunk_size == 0 || s.ecc_chunk_size_raw < s.ecc_chunk_size ||
        s.ecc_chunk_size_raw > s.page_bytes)
        return -EINVAL;
    // The bank pages of an erase block are counted over all banks in 16 bits.
    const std::uint64_t bank_pages = static_cast<std::uint64_t>(s.pages_per_block) * s.banks;
    if (bank_pages > 0xFFFF)
        return -EINVAL;

    nand_geometry g{};
    g.num_erase_blocks = static_cast<std::uint16_t>(s.erase_blocks);
    g.block_num_pages = static_cast<std::uint16_t>(bank_pages);
    g.banks = s.banks;
    g.total_pads = s.total_pads;
    g.data_pads = s.data_pads;
    g.parity_pads = s.parity_pads;
    g.planes = s.planes;
    g.page_bytes = s.page_bytes;
    g.ecc_chunk_size = s.ecc_chunk_size;
    g.ecc_chunk_size_raw = s.ecc_chunk_size_raw;
    const std::uint32_t codewords = s.vstripe_codewords ? s.vstripe_codewords : 1;
    g.vstripe_size = codewords * s.ecc_chunk_size_raw;
    if (g.vstripe_size > s.page_bytes)
        g.vstripe_size = s.ecc_chunk_size_raw;
    g.program_unit = s.program_unit ? s.program_unit : s.ecc_chunk_size_raw;
    g.min_good_pads = s.min_good_pads;

    // Nominal bank page: every data pad good, as a block's bank is computed
    // (whole vstripes per pad, whole chunks, trimmed to the program unit).
    const std::uint64_t d = static_cast<std::uint64_t>(g.page_bytes / g.vstripe_size) * g.vstripe_size * g.data_pads;
    const std::uint32_t chunk = g.ecc_chunk_size_raw;
    const std::uint32_t unit = g.planes == 2 ? 2 * g.program_unit : g.program_unit;
    std::uint64_t r = g.planes * d / chunk * chunk;
    while (r > chunk && r % unit != 0)
        r -= chunk;
    if (r <= chunk)
        r = 0;
    const auto raw_page = static_cast<std::uint32_t>(r);
    g.page_size = static_cast<std::uint32_t>(r / chunk * g.ecc_chunk_size);
    const std::uint32_t sector = s.sector_size ? s.sector_size : 512;
    g.default_geometry.header_size = g.ecc_chunk_size;
    g.default_geometry.tail_reserve = 0;
    g.default_geometry.payload_size = static_cast<std::uint16_t>(sector);
    g.default_geometry.packet_size = static_cast<std::uint16_t>(sector + packet_overhead);

    qvo::control_api::geometry_wire& w = g.wire;
    w.erase_blocks = g.num_erase_blocks;
    w.planes = g.planes;
    w.banks = g.banks;
    w.data_pads = g.data_pads;
    w.parity_pads = g.parity_pads;
    w.total_pads = g.total_pads;
    w.block_data_bytes = static_cast<std::uint64_t>(g.page_size) * s.pages_per_block * g.banks;
    w.block_raw_bytes = static_cast<std::uint64_t>(raw_page) * s.pages_per_block * g.banks;
    w.block_pages = g.block_num_pages;
    w.physical_page = s.physical_page;
    w.physical_oob = s.page_bytes > s.physical_page ? s.page_bytes - s.physical_page : 0;
    w.page_size = g.page_size;
    w.page_raw = raw_page;
    w.ecc_chunk_data = g.ecc_chunk_size;
    w.ecc_chunk_raw = g.ecc_chunk_size_raw;
    w.vstripe_codewords = g.vstripe_size / g.ecc_chunk_size_raw;
    w.sector_size = sector;
    w.reserve_warning = s.reserve_warning;
    w.reserve = s.reserve_hundredths;
    w.sector_overhead = packet_overhead;
    *out = g;
    return 0;
}

nand_geometry_source nand_geometry_source_of(const nand_dev* nd)
{
    const channel_config& c = nd->config;
    nand_geometry_source s{};
    // The exposed block range of the channel configuration (the card record's
    // erase-block count is what the tables built from it cover).
    s.erase_blocks = c.blocks_in_range;
    s.pages_per_block = nd->pages_per_block;
    s.banks = nd->banks;
    s.total_pads = nd->total_pads;
    s.data_pads = nd->data_pads;
    s.parity_pads = nd->total_pads > nd->data_pads ? c.parity_pads : 0;
    s.planes = nd->planes;
    s.page_bytes = nd->raw_page_bytes;
    // A NAND page's data area; the rest of its raw bytes is spare.
    s.physical_page = nd->page_size && nd->page_size <= nd->raw_page_bytes ? nd->page_size : nd->raw_page_bytes;
    // The ECC chunk is the codeword.
    s.ecc_chunk_size = nd->codeword_data_bytes;
    s.ecc_chunk_size_raw = nd->codeword_bytes;
    s.vstripe_codewords = s.ecc_chunk_size_raw && nd->ecc_sector_bytes >= s.ecc_chunk_size_raw
                              ? nd->ecc_sector_bytes / s.ecc_chunk_size_raw
                              : 1;
    // A bank needs at least the configuration's minimum of good pads.
    const std::uint32_t min_good = c.min_good_pads ? c.min_good_pads : nd->min_good_data_pads;
    s.min_good_pads = min_good ? min_good - 1 : 0;
    s.program_unit = nd->ecc_alignment_bytes;
    s.sector_size = nd->sector_size;
    s.reserve_hundredths = nd->reserve_hundredths;
    s.reserve_warning = nd->capacity_warning_threshold;
    return s;
}

}  // namespace qvo::driver
