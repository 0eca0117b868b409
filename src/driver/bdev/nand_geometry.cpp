#include "driver/bdev/nand_geometry.h"

#include <cstring>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

namespace {

template <typename T>
void put(std::uint8_t* wire, std::size_t offset, T value)
{
    std::memcpy(wire + offset, &value, sizeof value);
}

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
        return -22;
    // The bank pages of an erase block are counted over all banks in 16 bits.
    const std::uint64_t bank_pages = static_cast<std::uint64_t>(s.pages_per_block) * s.banks;
    if (bank_pages > 0xFFFF)
        return -22;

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
    g.program_unit = s.ecc_chunk_size_raw;
    g.min_good_pads = s.min_good_pads;

    // Nominal bank page: every data pad good, both planes.
    const std::uint32_t chunks_per_pad = g.page_bytes / g.vstripe_size * g.vstripe_size / g.ecc_chunk_size_raw;
    const std::uint32_t raw_page = chunks_per_pad * g.ecc_chunk_size_raw * g.data_pads * g.planes;
    g.page_size = chunks_per_pad * g.ecc_chunk_size * g.data_pads * g.planes;
    const std::uint32_t sector = s.sector_size ? s.sector_size : 512;
    g.default_geometry.header_size = g.ecc_chunk_size;
    g.default_geometry.tail_reserve = 0;
    g.default_geometry.payload_size = static_cast<std::uint16_t>(sector);
    g.default_geometry.packet_size = static_cast<std::uint16_t>(sector + packet_overhead);

    std::uint8_t* w = g.wire;
    put<std::uint16_t>(w, geo_num_erase_blocks, g.num_erase_blocks);
    put<std::uint32_t>(w, geo_planes, g.planes);
    put<std::uint32_t>(w, geo_banks, g.banks);
    put<std::uint32_t>(w, geo_data_pads, g.data_pads);
    put<std::uint32_t>(w, geo_parity_pads, g.parity_pads);
    put<std::uint32_t>(w, geo_total_pads, g.total_pads);
    put<std::uint64_t>(w, geo_block_data_bytes, static_cast<std::uint64_t>(g.page_size) * s.pages_per_block * g.banks);
    put<std::uint64_t>(w, geo_block_raw_bytes, static_cast<std::uint64_t>(raw_page) * s.pages_per_block * g.banks);
    put<std::uint32_t>(w, geo_block_num_pages, g.block_num_pages);
    put<std::uint32_t>(w, geo_physical_page, s.physical_page);
    put<std::uint32_t>(w, geo_physical_oob, s.page_bytes > s.physical_page ? s.page_bytes - s.physical_page : 0);
    put<std::uint32_t>(w, geo_page_size, g.page_size);
    put<std::uint32_t>(w, geo_page_raw, raw_page);
    put<std::uint32_t>(w, geo_ecc_chunk_data, g.ecc_chunk_size);
    put<std::uint32_t>(w, geo_ecc_chunk_raw, g.ecc_chunk_size_raw);
    put<std::uint32_t>(w, geo_vstripe_codewords, g.vstripe_size / g.ecc_chunk_size_raw);
    put<std::uint32_t>(w, geo_sector_size, sector);
    put<std::uint32_t>(w, geo_reserve_warning, s.reserve_warning);
    put<std::uint32_t>(w, geo_reserve, s.reserve_hundredths);
    w[geo_sector_overhead] = packet_overhead;
    *out = g;
    return 0;
}

nand_geometry_source nand_geometry_source_of(const nand_dev* nd)
{
    nand_geometry_source s{};
    s.erase_blocks = nd->erase_blocks;
    s.pages_per_block = nd->pages_per_block;
    s.banks = nd->banks;
    s.total_pads = nd->total_pads;
    s.data_pads = nd->data_pads;
    s.parity_pads = nd->total_pads > nd->data_pads ? 1 : 0;
    s.planes = nd->planes;
    s.page_bytes = nd->raw_page_bytes;
    // The data area of a NAND page is the largest power of two it holds; the
    // rest is its spare area.
    std::uint32_t physical = nd->raw_page_bytes ? 1 : 0;
    while (physical && physical * 2 <= nd->raw_page_bytes)
        physical *= 2;
    s.physical_page = physical;
    s.ecc_chunk_size = nd->ecc_chunk_size;
    s.ecc_chunk_size_raw = nd->ecc_chunk_size_raw;
    s.vstripe_codewords = nd->ecc_chunk_size_raw && nd->ecc_sector_bytes >= nd->ecc_chunk_size_raw
                              ? nd->ecc_sector_bytes / nd->ecc_chunk_size_raw
                              : 1;
    s.min_good_pads = nd->min_good_data_pads ? nd->min_good_data_pads - 1 : 0;
    s.sector_size = nd->sector_size;
    s.reserve_hundredths = nd->reserve_hundredths;
    s.reserve_warning = nd->capacity_warning_threshold;
    return s;
}

}  // namespace qvo::driver
