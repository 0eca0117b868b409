// Device media groups: geometry, LEB counts, the selected LEB's erase count,
// factory size, groomer, NAND timings and identity, reserve and format.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kbl/error_table.h"
#include "kbl/nmx_handle.h"
#include "kbl/packet_budget.h"
#include "kbl/record.h"
#include "kbl/requests.h"

namespace kbl {
namespace {

std::uint64_t load_geometry(nmx_handle& h, qvo_error* error) {
    api::geometry_record r{};
    if (std::uint64_t code = request_group(h, 17, req::get_geometry, &r, error)) return code;
    const api::geometry_wire& g = r.geometry;
    const std::uint16_t lebs = g.erase_blocks;
    h.set_u32_value(383, lebs);
    h.set_u32_value(106, g.block_pages);
    h.set_u64_value(104, g.block_data_bytes);
    h.set_u64_value(105, g.block_raw_bytes);
    h.set_u32_value(108, g.banks);
    h.set_u32_value(111, g.planes);
    h.set_u32_value(113, g.total_pads);
    h.set_u32_value(109, g.data_pads);
    h.set_u32_value(110, g.parity_pads);
    h.set_u32_value(112, 1);
    h.set_u32_value(114, g.page_size);
    h.set_u32_value(115, g.page_raw);
    h.set_u32_value(117, g.physical_page);
    h.set_u32_value(116, g.physical_oob);
    h.set_u32_value(55, g.ecc_chunk_data);
    h.set_u32_value(56, g.ecc_chunk_raw);
    h.set_float_value(331, static_cast<float>(g.reduced_write / 100.0));
    h.set_float_value(335, static_cast<float>(g.reserve_warning / 100.0));
    h.set_float_value(330, static_cast<float>(g.read_only / 100.0));
    h.set_u64_value(307, static_cast<std::uint64_t>(lebs) * g.block_data_bytes);
    h.set_u64_value(107, r.codeword_geometry == 1 ? 1 : 0);
    if (r.codeword_geometry == 1) h.set_u32_value(118, g.vstripe_codewords);
    h.set_u64_value(249, r.nand_controller_type == 1 ? 1 : 0);
    h.set_u64_value(57, r.ecc_correction_method == 1 ? 1 : 0);
    return 0;
}

std::uint64_t load_leb_counts(nmx_handle& h, qvo_error* error) {
    if (std::uint64_t code = h.load_attribute(104, error)) return code;
    api::device_info_record r{};
    const int result = request(h.device_handle(), req::get_device_info, &r);
    if (result < 0) {
        qvo_error scratch{};
        if (h.require_nmx_state(5, &scratch) == 0) return h.record_group_code(5, err_bad_state, error);
        return h.record_group_code(5, code_of_errno(result), error);
    }
    // The data range is {first data LEB, data LEBs}; the metadata range
    // {last LEB, detached word}, as the detached form fills them.
    const std::uint32_t data = r.data_lebs, meta = r.detached;
    const int good_data = count_good_lebs(h.device_handle(), static_cast<std::uint16_t>(r.first_data_leb), data);
    const int good_meta = count_good_lebs(h.device_handle(), static_cast<std::uint16_t>(r.last_leb), meta);
    h.set_u32_value(381, data);
    h.set_u32_value(386, meta);
    // A count the driver refused is an error, never a count: storing it would
    // show the negative errno as some four billion good blocks.
    if (good_data >= 0) {
        h.set_u32_value(119, static_cast<std::uint32_t>(good_data));
        if (data) h.set_float_value(120, static_cast<float>(good_data) / static_cast<float>(data) * 100.0f);
    }
    if (good_meta >= 0) {
        h.set_u32_value(121, static_cast<std::uint32_t>(good_meta));
        h.set_float_value(122, meta ? static_cast<float>(good_meta) / static_cast<float>(meta) * 100.0f : 100.0f);
    }
    if (good_data < 0 || good_meta < 0)
        return h.record_group_code(5, code_of_errno(good_data < 0 ? good_data : good_meta), error);
    h.set_u32_value(382, static_cast<std::uint32_t>(good_data) + static_cast<std::uint32_t>(good_meta));
    return h.record_group_code(5, 0, error);
}

std::uint64_t load_erase_count(nmx_handle& h, std::vector<std::uint32_t>& table, qvo_error* error) {
    if (std::uint64_t code = h.load_attribute(383, error)) return code;
    std::uint32_t lebs = 0;
    h.cached_u32(383, &lebs);
    if (table.empty()) {
        std::vector<std::uint8_t> buffer(sizeof(api::leb_table_header) + 4ull * lebs, 0);
        api::leb_table_header header{};
        header.entries = lebs;
        std::memcpy(buffer.data(), &header, sizeof header);
        // The answer runs past the 16-byte header: the driver is given the
        // whole buffer, or it refuses to write the table.
        const int result = device_ioctl(h.device_handle(), req::get_erase_counts, buffer.data(),
                                        static_cast<std::uint32_t>(buffer.size()));
        if (result < 0) return h.record_group_code(13, code_of_errno(result), error);
        table.resize(lebs);
        if (lebs) std::memcpy(table.data(), buffer.data() + sizeof header, 4ull * lebs);
    }
    if (h.selected_leb() >= lebs) return h.record_group_code(13, 22, error);
    h.set_u32_value(342, table[h.selected_leb()]);
    return 0;
}

std::uint64_t load_factory_size(nmx_handle& h, qvo_error* error) {
    api::format_limits_record r{};
    if (std::uint64_t code = request_group(h, 18, req::get_format_limits, &r, error)) return code;
    h.set_u64_value(63, r.factory);
    return 0;
}

std::uint64_t load_groomer(nmx_handle& h, qvo_error* error) {
    if (std::uint64_t code = h.require_nmx_state(2, error)) return code;
    api::groomer_stats_record r{};
    if (std::uint64_t code = request_group(h, 19, req::get_groomer_stats, &r, error)) return code;
    h.set_u8_flag(126, r.enabled);
    const std::int32_t state = r.state;
    if (state >= 0 && state <= 7) h.set_u64_value(132, static_cast<std::uint64_t>(state));
    h.set_u64_value(128, r.low_water);
    h.set_u64_value(127, r.high_water);
    h.set_u32_value(129, r.samples[0]);
    h.set_u32_value(130, r.samples[1]);
    h.set_u32_value(131, r.samples[2]);
    h.set_float_value(123, static_cast<float>(r.effectiveness[0] / 100.0));
    h.set_float_value(124, static_cast<float>(r.effectiveness[1] / 100.0));
    h.set_float_value(125, static_cast<float>(r.effectiveness[2] / 100.0));
    return 0;
}

std::uint64_t load_timings(nmx_handle& h, qvo_error* error) {
    api::timings_record r{};
    if (std::uint64_t code = request_group(h, 21, req::get_timings, &r, error)) return code;
    h.set_u8_flag(372, r.capability);
    const std::uint32_t attrs[] = {73, 74, 72, 259, 258, 254, 260, 68, 67, 66};
    static_assert(std::size(attrs) == std::size(r.words));
    for (std::size_t i = 0; i < std::size(attrs); ++i) h.set_u32_value(attrs[i], r.words[i]);
    return 0;
}

std::uint64_t load_reserve(nmx_handle& h, qvo_error* error) {
    for (std::uint32_t a : {338u, 339u, 307u, 54u, 319u, 2u})
        if (std::uint64_t code = h.load_attribute(a, error)) return h.record_group_code(22, code, nullptr);
    std::uint64_t count = 0, index_type = 0;
    std::uint32_t size = 0;
    h.cached_u64(338, &count);
    h.cached_u32(339, &size);
    h.cached_u64(54, &index_type);
    reserve_result reserve{};
    if (int result = reserve_state(h.device_handle(), size, count, index_type, &reserve); result < 0)
        return h.record_group_code(22, code_of_errno(result), error);
    h.record_group_code(22, 0, error);
    h.set_u64_value(283, reserve.budget.max_physical);
    h.set_u64_value(284, reserve.budget.required);
    h.set_u64_value(286, reserve.budget.write_reduced_threshold);
    h.set_u64_value(285, reserve.budget.read_only_threshold);
    h.set_u64_value(282, reserve.free_packets);
    h.set_float_value(333, reserve.reserve_pct);
    h.set_u64_value(334, reserve.reserve_status);
    if (reserve.active_valid) h.set_float_value(1, reserve.active_pct);
    return 0;
}

std::uint64_t load_nand_identity(nmx_handle& h, qvo_error* error) {
    api::nand_info_record r{};
    if (std::uint64_t code = request_group(h, 27, req::get_nand_info, &r, error)) return code;
    // The driver answers the identified part's row in its part table (-1 when
    // no part was identified) and the identity bytes it matched; a row is
    // found by those bytes, the first of which is the maker's code.
    const std::int32_t part = r.part_index;
    switch (part < 0 ? 0u : r.identity[0]) {
    case 0x2C: h.set_u64_value(251, 0); break;
    case 0xEC: h.set_u64_value(251, 1); break;
    case 0xAD: h.set_u64_value(251, 2); break;
    case 0x98: h.set_u64_value(251, 3); break;
    case 0x89: h.set_u64_value(251, 4); break;
    case 0x45: h.set_u64_value(251, 5); break;
    default: break;
    }
    h.set_u16_value(250, r.device_code);
    return 0;
}

std::uint64_t load_format(nmx_handle& h, qvo_error* error) {
    api::format_info_record r{};
    if (std::uint64_t code = request_group(h, 44, req::get_format_info, &r, error)) return code;
    const std::uint16_t version = r.version;
    const std::uint32_t sector_size = r.sector_size;
    const std::uint64_t sectors = r.sectors;
    if (version) {
        h.set_u16_value(70, version);
        char text[37];
        const std::uint8_t* u = r.uuid;
        std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                      get<std::uint32_t>(u, 0), get<std::uint16_t>(u, 4), get<std::uint16_t>(u, 6), u[8], u[9], u[10],
                      u[11], u[12], u[13], u[14], u[15]);
        h.cache_string(69, text, 37);
    }
    if (version || (sectors && sector_size)) {
        const std::uint64_t size = sector_size * sectors;
        h.set_u64_value(353, size);
        h.set_u64_value(338, sectors);
        const std::uint32_t divisor = sector_size * 1000000u;
        if (size && divisor)
            h.set_u64_value(316, static_cast<std::uint64_t>(static_cast<double>(size) * 15.221) / divisor);
    }
    h.set_u32_value(339, sector_size);
    h.set_u64_value(54, (r.index_type == 1 || r.index_type == 2) ? r.index_type : 0);
    h.set_u8_flag(319, r.status_s6);
    h.set_u8_flag(2, r.status_s7);
    return 0;
}

// `value` in decimal, right-aligned in `width` columns (as printf's %*u):
// the map has hundreds of thousands of cells, too many for a formatting call
// each.
void append_right_aligned(std::string& out, std::uint32_t value, unsigned width) {
    char digits[10];
    unsigned n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    if (width > n) out.append(width - n, ' ');
    while (n) out += digits[--n];
}

// The printable map of which chips of each LEB are usable. It keeps no status,
// so it is rebuilt (one request per LEB) at every access.
std::uint64_t load_leb_map(nmx_handle& h, qvo_error* error) {
    qvo_error scratch{};
    qvo_error* record = error ? error : &scratch;
    std::uint32_t lebs = 0, banks = 0, planes = 0, pads = 0;
    // Each figure is checked as its availability function checks it.
    for (std::uint32_t a : {383u, 108u, 111u, 113u}) {
        if (std::uint64_t code = h.ensure_attribute(a, record)) return code;
        if (std::uint64_t code = h.lookup_cached(a, record)) return code;
    }
    h.cached_u32(383, &lebs);
    h.cached_u32(108, &banks);
    h.cached_u32(111, &planes);
    h.cached_u32(113, &pads);
    std::string lines[5] = {"    Bank |", "   Plane |", "     Pad |", "    Chip |", "----------"};
    std::uint16_t chip = 0;
    for (std::uint32_t b = 0; b < banks; ++b)
        for (std::uint32_t p = 0; p < planes; ++p)
            for (std::uint32_t d = 0; d < pads; ++d) {
                const std::uint32_t values[4] = {b, p, d, chip++};
                for (int i = 0; i < 4; ++i) {
                    lines[i] += ' ';
                    append_right_aligned(lines[i], values[i], 3);
                }
                lines[4] += "----";
            }
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    const std::size_t cells = static_cast<std::size_t>(banks) * planes * pads;
    text.reserve(text.size() + static_cast<std::size_t>(lebs) * (12 + 4 * cells));
    for (std::uint32_t leb = 0; leb < lebs; ++leb) {
        append_right_aligned(text, leb, 6);
        api::leb_mapping_record r{};
        r.leb = static_cast<std::uint16_t>(leb);
        if (request(h.device_handle(), req::get_leb_mapping, &r) < 0) {
            text += std::string(" unavailable (") + std::strerror(errno) + ")";
        } else {
            const std::uint32_t state = r.reserved;
            text += state == 0 ? "   |" : state == 1 ? " * |" : state == 2 ? " ! |" : " ? |";
            for (std::uint32_t b = 0; b < banks; ++b)
                for (std::uint32_t p = 0; p < planes; ++p) {
                    const std::uint32_t mask =
                        b < std::size(r.banks) && p < 2 ? r.banks[b].mask[p] : 0;
                    for (std::uint32_t d = 0; d < pads; ++d)
                        text += d < 32 && (mask >> d) & 1u ? "   1" : "   0";
                }
        }
        text += "\n";
    }
    h.cache_string(235, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
    return 0;
}

}  // namespace

std::uint64_t load_media_group(nmx_handle& h, std::uint16_t group, qvo_error* error, bool* handled) {
    *handled = true;
    switch (group) {
    case 5: return load_leb_counts(h, error);
    case 13: return load_erase_count(h, h.erase_count_table(), error);
    case 17: return load_geometry(h, error);
    case 18: return load_factory_size(h, error);
    case 19: return load_groomer(h, error);
    case 21: return load_timings(h, error);
    case 22: return load_reserve(h, error);
    case 24: return load_leb_map(h, error);
    case 27: return load_nand_identity(h, error);
    case 44: return load_format(h, error);
    default: *handled = false; return 0;
    }
}

}  // namespace kbl
