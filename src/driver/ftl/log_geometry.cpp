#include "driver/ftl/log_geometry.h"


namespace qvo::driver {

namespace {

// Bytes the header area must hold: 96 bytes ahead of the erase-block
// opener and the opener's 4560 bytes.
constexpr std::uint32_t header_content_end = 4655;
// Bytes the footer record needs at least.
constexpr std::uint32_t footer_minimum = 10015;

std::uint64_t round_up(std::uint64_t value, std::uint64_t unit) {
    return unit ? (value + unit - 1) / unit * unit : value;
}

std::uint32_t chunks_per_vstripe(const nand_geometry& d) {
    std::uint32_t raw = d.ecc_chunk_size_raw ? d.ecc_chunk_size_raw : d.ecc_chunk_size;
    std::uint32_t k = raw ? d.vstripe_size / raw : 1;
    return k ? k : 1;
}

}  // namespace

void log_geometry_init(log_geometry* out, const nand_geometry& d, std::uint32_t payload_size) {
    const std::uint64_t a = d.ecc_chunk_size ? d.ecc_chunk_size : 512;
    const std::uint64_t m = chunks_per_vstripe(d);
    const std::uint64_t f = a * (1 + header_content_end / a);
    const std::uint64_t need = f > a * (m + 1) ? f : a * (m + 1);
    const std::uint32_t payload = payload_size ? payload_size : d.default_geometry.payload_size;
    const std::uint32_t overhead = d.wire.sector_overhead;
    out->header_size = static_cast<std::uint32_t>(round_up(need, 2 * a * m));
    out->payload_size = static_cast<std::uint16_t>(payload);
    out->packet_size = static_cast<std::uint16_t>(payload + overhead);
    out->tail_reserve = log_tail_reserve(out->packet_size);
}

std::uint32_t log_tail_reserve(std::uint32_t packet_size) {
    return static_cast<std::uint32_t>(round_up(footer_minimum + 1, packet_size));
}

std::uint32_t log_packets_per_eb(const nand_geometry& d, const log_geometry& g) {
    const std::uint64_t bytes = d.wire.block_data_bytes;
    const std::uint64_t overhead = static_cast<std::uint64_t>(g.tail_reserve) + g.header_size;
    if (!g.packet_size || bytes <= overhead) return 0;
    return static_cast<std::uint32_t>((bytes - overhead) / g.packet_size);
}

log_capacity log_capacity_estimate(const nand_geometry& d, std::uint32_t payload_size,
                                   std::uint64_t requested, std::uint32_t mode) {
    log_geometry g;
    log_geometry_init(&g, d, payload_size);
    const std::uint64_t per_eb = log_packets_per_eb(d, g);
    const std::uint64_t p = per_eb > 3 ? per_eb - 3 : 0;
    const std::uint64_t n = d.num_erase_blocks;
    const std::uint64_t r = d.wire.reserve;
    const std::uint64_t s = d.wire.reduced_write;
    const std::uint64_t t = d.wire.reserve_warning;
    const std::uint64_t u = d.wire.read_only;
    auto less_two = [p](std::uint64_t v) { return v > 2 * p ? v - 2 * p : 0; };
    log_capacity c;
    c.raw = n * p;
    c.usable = less_two(r < 10000 ? (10000 - r) * n * p / 10000 : 0);
    c.usable_965 = less_two(r < 9650 ? n * p * (9650 - r) / 10000 : 0);
    c.requested = requested;
    if (mode == 1 && payload_size) c.requested += (8 * requested + payload_size - 1) / payload_size;
    c.requested_margin_s = c.requested * (10000 + s) / 10000;
    c.requested_margin_u = c.requested * (10000 + u) / 10000;
    const std::uint64_t tt = t > 10000 ? 10000 : t;
    c.blended = (tt * c.usable + (10000 - tt) * c.requested_margin_s) / 10000;
    return c;
}

}  // namespace qvo::driver
