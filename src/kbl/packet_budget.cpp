// Packet budget and reserve state.
#include "kbl/packet_budget.h"

#include <algorithm>
#include <cstring>

#include "kbl/control_device.h"
#include "kbl/record.h"

namespace kbl {

packet_budget_result packet_budget(const std::uint8_t* g, std::uint32_t sector_size, std::uint64_t sector_count,
                                   std::uint32_t index_mode) {
    packet_budget_result out{};
    api::geometry_record record;
    std::memcpy(&record, g, sizeof record);
    const api::geometry_wire& w = record.geometry;
    const std::uint32_t s = sector_size ? sector_size : w.sector_size;
    const std::uint32_t f = w.ecc_chunk_data;
    const std::uint32_t e = w.vstripe_codewords;
    const std::uint32_t d = static_cast<std::uint16_t>(s + w.sector_overhead);
    if (f == 0 || e == 0 || d == 0) return out;  // a geometry without codewords holds no packets
    const std::uint32_t gcount = (f + 4655) / f;
    const std::uint32_t a = std::max(gcount * f, (e + 1) * f);
    const std::uint32_t q = (a - 1 + 2 * e * f) / (2 * e * f);
    const std::uint32_t m = (d + 10015) / d;
    const std::uint64_t leb_size = w.block_data_bytes;
    const std::uint64_t overhead = static_cast<std::uint64_t>(d) * m + 2ull * q * e * f;
    const std::uint64_t l = leb_size > overhead ? (leb_size - overhead) / d : 0;
    const std::uint64_t p = l > 3 ? l - 3 : 0;
    out.max_physical = w.erase_blocks * p;
    const std::uint64_t reserve = w.reserve;
    const std::uint64_t scaled = out.max_physical * (10000 - std::min<std::uint64_t>(reserve, 10000)) / 10000;
    out.required = scaled > 2 * p ? scaled - 2 * p : 0;
    const std::uint64_t r = (index_mode == 1 && sector_size) ? (8 * sector_count - 1 + sector_size) / sector_size : 0;
    out.write_reduced_threshold = (sector_count + r) * (10000 + w.reduced_write) / 10000;
    out.read_only_threshold = (sector_count + r) * (10000 + w.read_only) / 10000;
    return out;
}

int reserve_state(std::int32_t handle, std::uint32_t sector_size, std::uint64_t sector_count,
                  std::uint64_t index_type, reserve_result* out) {
    api::geometry_record geometry{};
    if (int result = request(handle, req::get_geometry, &geometry); result < 0) return result;
    api::capacity_state_record packets{};
    if (int result = request(handle, req::get_capacity_state, &packets); result < 0) return result;
    const std::uint32_t mode = index_type == 0 ? 0 : index_type == 2 ? 2 : 1;
    out->budget = packet_budget(reinterpret_cast<const std::uint8_t*>(&geometry), sector_size, sector_count, mode);
    out->free_packets = packets.usable;
    const auto num = static_cast<double>(static_cast<std::int64_t>(out->free_packets) -
                                         static_cast<std::int64_t>(out->budget.write_reduced_threshold));
    const auto den = static_cast<double>(static_cast<std::int64_t>(out->budget.required) -
                                         static_cast<std::int64_t>(out->budget.write_reduced_threshold));
    // With nothing between the threshold and the need there is no reserve to speak of.
    float pct = den != 0.0 ? static_cast<float>(num / den * 100.0) : 0.0f;
    pct = std::clamp(pct, 0.0f, 100.0f);
    out->reserve_pct = pct;
    const float warning = static_cast<float>(geometry.geometry.reserve_warning / 100.0);
    out->reserve_status = pct <= 0.0f ? 2 : warning > pct ? 1 : 0;
    out->active_valid = (packets.active_valid & 1) != 0;
    out->active_pct = packets.active_pct;
    return 0;
}

}  // namespace kbl
