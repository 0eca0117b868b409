#include "driver/ctrl/nand_read.h"

#include <algorithm>
#include <bit>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

namespace {

const nand_cmd_geometry& geo(const nand_dev* nd) { return nd->cmd.geo; }

std::uint32_t bit(std::uint32_t pad) { return pad < 32 ? 1u << pad : 0; }

// Position of the `n`-th set bit of `mask` (n from 1); 32 when there is none.
std::uint32_t nth_set_bit(std::uint32_t mask, std::uint32_t n)
{
    for (std::uint32_t p = 0; p < 32; ++p) {
        if (!(mask & (1u << p)))
            continue;
        if (--n == 0)
            return p;
    }
    return 32;
}

std::uint32_t lowest_pad(std::uint32_t mask) { return mask ? static_cast<std::uint32_t>(std::countr_zero(mask)) : 0; }

std::uint32_t media_offset(std::uint64_t m) { return static_cast<std::uint32_t>(m >> 32); }
std::uint32_t media_block(std::uint64_t m) { return static_cast<std::uint32_t>(m & 0xFFFF); }
std::uint32_t media_page(std::uint64_t m) { return static_cast<std::uint32_t>((m >> 16) & 0xFFFF); }

struct read_plan {
    unsigned bank;
    std::uint64_t media_address;
    read_pads pads;
    std::uint32_t codewords_before;
    std::uint32_t codewords_after;
};

int level_decision(nand_dev* nd, nand_cmd_request* request, const read_plan& p, std::uint32_t length, bool raw,
                   bool force)
{
    read_level_apply_fn apply = nd->cmd.read_level_apply;
    if (raw || !geo(nd).eq_capable || !apply)
        return 0;
    return apply(nd, request, p.media_address, p.bank, p.pads.pad_mask, length, force);
}

void read_single_plane(nand_dev* nd, nand_cmd_request* request, const read_plan& p, unsigned plane,
                       std::uint32_t length, std::uint32_t row, bool level_changed, bool partial)
{
    hw_cmd_queue* q = &nd->cmd.queue;
    const nand_cmd_geometry& g = geo(nd);
    hw_cmd_append(q, p.pads.pad_mask, ncr_pad_mask);
    hw_cmd_append(q, length / g.ecc_sector_bytes, ncr_read_length_0);
    column_bytes(q, p.bank, row * g.ecc_sector_bytes);
    std::uint32_t address =
        nand_row_address(nd, media_block(p.media_address), plane, p.bank, media_page(p.media_address));
    row_address_entries(q, address, ncr_bank_lane + 32 * p.bank, 0);
    std::uint32_t code = (request->flags & nrf_raw) ? 8 : level_changed ? 9 : 0;
    std::uint32_t doorbell = p.bank << 28 | 0x200000 | (p.pads.first_pad & 0x1F) << 5 | code;
    if (partial && !(request->flags & nrf_no_partial_hint))
        doorbell |= 1u << 27;
    cmd_doorbell_tagged(q, request, p.bank, doorbell);
    transfer_record_add(nd, request, length, 1, p.media_address, p.pads.rebuild_code, p.codewords_before,
                        p.codewords_after, p.pads.pad_mask);
}

void read_two_plane(nand_dev* nd, nand_cmd_request* request, const read_plan& p, const std::uint32_t lengths[2],
                    const std::uint32_t columns[2])
{
    hw_cmd_queue* q = &nd->cmd.queue;
    const nand_cmd_geometry& g = geo(nd);
    hw_cmd_append(q, p.pads.pad_mask, ncr_pad_mask);
    hw_cmd_append(q, p.pads.pad_mask, ncr_pad_mask_2);
    hw_cmd_append(q, lengths[0] / g.ecc_sector_bytes, ncr_read_length_0);
    hw_cmd_append(q, lengths[1] / g.ecc_sector_bytes, ncr_read_length_1);
    std::uint32_t block = media_block(p.media_address), page = media_page(p.media_address);
    for (int twice = 0; twice < 2; ++twice) {
        for (unsigned plane = 0; plane < 2; ++plane) {
            column_bytes(q, p.bank, columns[plane]);
            row_address_entries(q, nand_row_address(nd, block, plane, p.bank, page), ncr_bank_lane + 32 * p.bank, 0);
        }
    }
    cmd_doorbell_tagged(q, request, p.bank, p.bank << 28 | 0x200000 | (p.pads.first_pad << 5 & 0x3E0) | 5);
    transfer_record_add(nd, request, lengths[0] + lengths[1], 1, p.media_address, p.pads.rebuild_code,
                        p.codewords_before, p.codewords_after, p.pads.pad_mask);
}

// After a temporary level without a bank engine, parts that need it get a
// column reset before the next command.
void level_followup(nand_dev* nd, nand_cmd_request* request, unsigned bank, int outcome)
{
    const nand_cmd_geometry& g = geo(nd);
    if (outcome == 1 && !g.bank_engine && (g.eq_word0 & (1u << 30)))
        column_bytes(&nd->cmd.queue, bank, 0);
    if (outcome >= 0 && outcome < 3)
        ++request->level_outcomes[outcome];
}

}  // namespace

bool pad_in_read_span(std::uint32_t t, std::uint32_t r, std::uint32_t s, std::uint32_t n, std::uint32_t w)
{
    if (n >= r)
        return true;
    if (n == 0 || !(t & bit(w)))
        return false;
    std::uint32_t a = nth_set_bit(t, s % r + 1);
    std::uint32_t b = nth_set_bit(t, (s + n - 1) % r + 1);
    if (a <= b)
        return a <= w && w <= b;
    return w >= a || w <= b;  // the span wraps round the pads
}

int read_pad_select(nand_dev* nd, nand_cmd_request* request, const nand_cmd_block& block, unsigned bank,
                    std::uint32_t offset, std::uint32_t* length, read_pads* out)
{
    const nand_cmd_geometry& g = geo(nd);
    const nand_cmd_bank& entry = block.banks[bank];
    std::uint32_t U = g.ecc_sector_bytes, V = g.ecc_sector_data_bytes;
    std::uint32_t s = offset / U, n = *length / U;
    std::uint32_t t = entry.mask & ~bit(entry.parity_pad);
    std::uint32_t r = entry.use_pads ? entry.use_pads : 1;
    std::uint32_t u = s % r;
    *out = {};
    out->row = s / r;

    std::int32_t& skipped = request->skipped_pad[bank % 8];
    if ((request->flags & nrf_rebuild) && skipped != -1) {
        auto w = static_cast<std::uint32_t>(skipped);
        if (pad_in_read_span(t, r, s, n, w)) {
            // Whole rows: the skipped pad is rebuilt from the others and parity.
            out->pad_mask = entry.mask & ~bit(w);
            std::uint32_t f = nth_set_bit(t, u + 1);
            std::uint32_t x = static_cast<std::uint32_t>(std::popcount(t & (bit(f) - 1)));
            std::uint32_t e = (s + n) % r;
            std::uint32_t y = 0;
            if (e != 0) {
                std::uint32_t from = nth_set_bit(t, e + 1);
                std::uint32_t upto = nand_pads_mask(g.total_pads);
                y = static_cast<std::uint32_t>(std::popcount(t & upto & ~(bit(from) - 1)));
            }
            *length += (x + y) * U;
            out->bytes_before = x * V;
            out->bytes_after = y * V;
            out->rebuild_code = w << 5 | entry.parity_pad;
            out->first_pad = lowest_pad(out->pad_mask);
            return 0;
        }
        skipped = -1;
    }

    out->first_pad = nth_set_bit(t, u + 1);
    if (n >= r) {
        out->pad_mask = t;
        return 0;
    }
    std::uint32_t pads = g.total_pads ? std::min<std::uint32_t>(g.total_pads, 32) : 32;
    std::uint32_t pad = out->first_pad;
    for (std::uint32_t taken = 0, steps = 0; taken < n && steps < pads; ++steps, pad = (pad + 1) % pads) {
        if (t & bit(pad)) {
            out->pad_mask |= bit(pad);
            ++taken;
        }
    }
    return 1;
}

int read_commands_build(nand_dev* nd, nand_cmd_request* request, const nand_cmd_block& block,
                        std::uint64_t media_address, std::uint32_t* length, bool raw,
                        std::uint32_t* codewords_before, std::uint32_t* codewords_after)
{
    const nand_cmd_geometry& g = geo(nd);
    read_plan p{};
    p.media_address = media_address;
    p.bank = g.banks ? media_page(media_address) % g.banks : 0;
    const nand_cmd_bank& entry = block.banks[p.bank];
    std::uint32_t U = g.ecc_sector_bytes;
    std::uint32_t r = entry.use_pads ? entry.use_pads : 1;

    int partial = read_pad_select(nd, request, block, p.bank, media_offset(media_address), length, &p.pads);
    std::uint32_t cwd = g.codeword_data_bytes ? g.codeword_data_bytes : 1;
    p.codewords_before = p.pads.bytes_before / cwd;
    p.codewords_after = p.pads.bytes_after / cwd;
    *codewords_before = p.codewords_before;
    *codewords_after = p.codewords_after;
    std::uint32_t offset = media_offset(media_address) - g.codeword_bytes * p.codewords_before;
    std::uint32_t row = p.pads.row;

    std::uint32_t lengths[2] = {}, columns[2] = {};
    std::uint32_t remaining = *length;
    bool started = false;
    unsigned planes = std::min<std::uint32_t>(g.planes ? g.planes : 1, 2);
    int outcome = 0;
    for (unsigned i = 0; i < planes; ++i) {
        std::uint32_t plane_bytes = entry.plane_bytes[i];
        if (!started && offset >= plane_bytes && i + 1 < planes) {
            offset -= plane_bytes;
            row -= plane_bytes / U / r;
            continue;
        }
        if (!started && (remaining <= plane_bytes - std::min(offset, plane_bytes) || i + 1 == planes)) {
            // The whole range lies in this plane (a range leaving the last
            // plane is cut at its end: there is nothing beyond it to read).
            std::uint32_t len = std::min(remaining, plane_bytes - std::min(offset, plane_bytes));
            outcome = level_decision(nd, request, p, len, raw, false);
            read_single_plane(nd, request, p, i, len, row, outcome == 1, partial == 1 && outcome != 2);
            level_followup(nd, request, p.bank, outcome);
            return outcome;
        }
        columns[i] = started ? 0 : row * U;
        lengths[i] = std::min(plane_bytes - (started ? 0 : offset), remaining);
        remaining -= lengths[i];
        started = true;
    }
    outcome = level_decision(nd, request, p, lengths[0] + lengths[1], raw, true);
    read_two_plane(nd, request, p, lengths, columns);
    level_followup(nd, request, p.bank, outcome);
    return outcome;
}

void nand_read_commands(nand_dev* nd, nand_cmd_request* request, const nand_cmd_block& block,
                        std::uint64_t media_address, std::uint32_t raw_length)
{
    const nand_cmd_geometry& g = geo(nd);
    std::uint32_t offset = media_offset(media_address);
    std::uint32_t ecc_bytes = g.codeword_bytes - g.codeword_data_bytes;
    std::uint32_t raw_offset = offset + (g.codeword_data_bytes ? offset / g.codeword_data_bytes : 0) * ecc_bytes;
    std::uint64_t raw_address = (media_address & 0xFFFFFFFFull) | static_cast<std::uint64_t>(raw_offset) << 32;
    std::uint32_t before = 0, after = 0;
    read_commands_build(nd, request, block, raw_address, &raw_length, (request->flags & nrf_raw) != 0, &before,
                        &after);
}

void stripe_read_commands(nand_dev* nd, nand_cmd_request* request, const nand_cmd_block& block)
{
    const nand_cmd_geometry& g = geo(nd);
    unsigned k = request->stripe_bank;
    const nand_cmd_bank& entry = block.banks[k];
    std::uint32_t U = g.ecc_sector_bytes;
    std::uint32_t mask = entry.use_mask | (g.parity_pads ? bit(entry.parity_pad) : 0);
    std::uint32_t R = entry.use_pads + g.parity_pads;
    std::uint32_t first = lowest_pad(mask);
    std::uint32_t f = request->stripe_first_row, c = request->stripe_rows, plane = request->stripe_plane;
    std::uint32_t offset = (entry.use_pads ? entry.plane_bytes[0] * plane / entry.use_pads : 0) * R + U * R * f;
    request->media_address = nand_media_address(request->stripe_block, request->stripe_page, offset);
    request->sector_count = c * R;
    request->record_count = 0;

    read_plan p{};
    p.bank = k;
    p.media_address = request->media_address;
    p.pads.pad_mask = mask;
    int outcome = level_decision(nd, request, p, U * c * R, false, false);

    hw_cmd_queue* q = &nd->cmd.queue;
    hw_cmd_append(q, mask, ncr_pad_mask);
    hw_cmd_append(q, c * R, ncr_read_length_0);
    column_bytes(q, k, U * f);
    row_address_entries(q, nand_row_address(nd, request->stripe_block, plane, k, request->stripe_page),
                        ncr_bank_lane + 32 * k, 0);
    cmd_doorbell_tagged(q, request, k, k << 28 | 0x200000 | first << 5 | (outcome == 1 ? 9u : 0u));
    transfer_record_add(nd, request, U * c * R, (request->flags & nrf_piece_per_row) ? c : 1,
                        request->media_address, 0, 0, 0, mask);
    level_followup(nd, request, k, outcome);
}

}  // namespace qvo::driver
