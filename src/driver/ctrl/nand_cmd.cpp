#include "driver/ctrl/nand_cmd.h"

#include <cassert>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t lanes(std::uint32_t byte) { return (byte & 0xFF) * 0x01010101u; }

std::uint32_t lane_register(unsigned bank) { return ncr_bank_lane + 32 * bank; }

const nand_cmd_geometry& geo(const nand_dev* nd) { return nd->cmd.geo; }

unsigned bank_of(const nand_dev* nd, std::uint32_t stripe_page)
{
    return geo(nd).banks ? stripe_page % geo(nd).banks : 0;
}

// Counts one issue to `bank`: every 4,096th asks the controller to report.
std::uint32_t counted(hw_cmd_queue* q, unsigned bank, std::uint32_t code)
{
    if (++q->issue_count[bank % nand_cmd_max_banks] % 4096 == 0)
        code |= 0x10;
    return code;
}

std::uint32_t div_up(std::uint32_t a, std::uint32_t b) { return b ? (a + b - 1) / b : 0; }

}  // namespace

void nand_cmd_configure(nand_dev* nd, const nand_cmd_geometry& g)
{
    nd->cmd.geo = g;
    hw_cmd_queue& q = nd->cmd.queue;
    q.owner = nd;
    q.doorbell_index = 0;
    for (auto& c : q.issue_count)
        c = 0;
    q.barrier_bank = 0;
}

void hw_cmd_append(hw_cmd_queue* q, std::uint32_t value, std::uint32_t reg)
{
    nand_dev* nd = q->owner;
    assert(nd);
    if (!nd)
        return;  // not configured: the entries have no queue to go to
    auto* slots = static_cast<std::uint32_t*>(nd->command_queue);
    std::uint32_t at = nd->command_producer & hw_cmd_queue_mask;
    if (slots) {
        slots[2 * at] = value;
        slots[2 * at + 1] = nand_window_base + reg;
    }
    nd->command_producer = (at + 1) & hw_cmd_queue_mask;
    --q->credits[0];
}

std::uint32_t nand_row_address(const nand_dev* nd, std::uint32_t block, unsigned plane, unsigned bank,
                               std::uint32_t stripe_page)
{
    const nand_cmd_geometry& g = geo(nd);
    std::uint32_t row = (block + g.block_base) * g.planes + plane;
    if (g.remap)
        row = g.remap(nd, row);
    std::uint32_t address = row << g.page_bits | (stripe_page >> g.banks_log2);
    if (bank >= g.banks_per_channel)
        address |= g.die_step;
    return address;
}

void row_address_entries(hw_cmd_queue* q, std::uint32_t row, std::uint32_t reg, std::uint32_t step)
{
    for (unsigned i = 0; i < 3; ++i)
        hw_cmd_append(q, lanes(row >> (8 * i)), reg + i * step);
}

void column_bytes(hw_cmd_queue* q, unsigned bank, std::uint32_t value)
{
    hw_cmd_append(q, lanes(value), lane_register(bank));
    hw_cmd_append(q, lanes(value >> 8), lane_register(bank));
}

void cmd_doorbell(hw_cmd_queue* q, const nand_cmd_request* request, unsigned bank, std::uint32_t code)
{
    code = counted(q, bank, code);
    if (q->multi_queue)
        hw_cmd_append(q, request->tag | 0x1000000u, ncr_queue_tag);
    hw_cmd_append(q, code, ncr_doorbell);
}

void cmd_doorbell_tagged(hw_cmd_queue* q, const nand_cmd_request* request, unsigned bank, std::uint32_t code)
{
    code = counted(q, bank, code);
    q->doorbell_index = q->owner->command_producer & hw_cmd_queue_mask;
    hw_cmd_append(q, code, ncr_doorbell);
    std::uint32_t tag = static_cast<std::uint32_t>(request->hw_queue) << 15 | (request->tag & 0x7FFFu);
    hw_cmd_append(q, tag << 9 | request->record_count, ncr_tag_word);
}

void cmd_program_doorbell(nand_dev* nd, unsigned bank, std::uint32_t code)
{
    hw_cmd_append(&nd->cmd.queue, bank << 28 | (code & 0xF) | 0x10, ncr_program_doorbell);
}

void nand_barrier_command(hw_cmd_queue* q, nand_cmd_request* request)
{
    unsigned bank = q->barrier_bank + 1u;
    if (bank >= geo(q->owner).banks)
        bank = 0;
    cmd_doorbell_tagged(q, request, bank, bank << 28 | 0x20000B);
    request->records[0] = {};
    request->records[0].media_address = 0xFFFF;
    request->record_count = 1;
    q->barrier_bank = static_cast<std::uint8_t>(bank);
}

void nand_command_end(hw_cmd_queue* q)
{
    hw_cmd_append(q, 0, ncr_command_end);
    nand_dev* nd = q->owner;
    std::uint32_t past = (nd->command_producer - q->doorbell_index) & hw_cmd_queue_mask;
    auto* slots = static_cast<std::uint32_t*>(nd->command_queue);
    // A long command has left the controller's look-ahead: the partial
    // read hint of its doorbell would no longer help.
    if (past > 32 && slots)
        slots[2 * q->doorbell_index] &= ~(1u << 27);
}

void pad_mask_entries(hw_cmd_queue* q, nand_dev* nd, const nand_cmd_block& block, unsigned bank, bool all_pads)
{
    std::uint32_t mask = all_pads ? nand_pads_mask(geo(nd).total_pads) : block.banks[bank].mask;
    hw_cmd_append(q, mask, ncr_pad_mask);
    hw_cmd_append(q, mask, ncr_pad_mask_2);
}

void nand_erase_commands(hw_cmd_queue* q, nand_dev* nd, const nand_cmd_request* request,
                         const nand_cmd_block& block)
{
    const nand_cmd_geometry& g = geo(nd);
    bool all = (request->flags & nrf_all_pads) != 0;
    for (unsigned b = 0; b < g.banks; ++b) {
        row_address_entries(q, nand_row_address(nd, block.number, 0, b, 0), lane_register(b), 0);
        if (g.two_plane) {
            row_address_entries(q, nand_row_address(nd, block.number, 1, b, 0), lane_register(b), 0);
            pad_mask_entries(q, nd, block, b, all);
            cmd_doorbell(q, request, b, b << 28 | 0x17);
        } else {
            hw_cmd_append(q, all ? nand_pads_mask(g.total_pads) : block.banks[b].mask, ncr_pad_mask);
            cmd_doorbell(q, request, b, b << 28 | 0x13);
        }
    }
}

void program_setup_entries(hw_cmd_queue* q, nand_dev* nd, const nand_cmd_block& block, std::uint32_t stripe_page,
                           std::uint32_t plane_sizes[2])
{
    const nand_cmd_geometry& g = geo(nd);
    const nand_cmd_bank& bank = block.banks[bank_of(nd, stripe_page)];
    std::uint32_t data = 0;
    std::uint32_t cycle = g.bus_cycle_bytes ? g.bus_cycle_bytes : 1;
    for (unsigned i = 0; i < 2; ++i) {
        plane_sizes[i] = 0;
        if (i >= g.planes)
            continue;
        std::uint32_t s = bank.plane_bytes[i];
        data += s;
        // Each pad takes its share in whole bus cycles.
        plane_sizes[i] = g.total_pads_rounded * (div_up(div_up(s, bank.use_pads), cycle) * cycle);
    }
    hw_cmd_append(q, g.ecc_sector_bytes ? data / g.ecc_sector_bytes : 0, ncr_program_units);
    hw_cmd_append(q, bank.use_mask, ncr_program_data_pads);
    hw_cmd_append(q, bank.parity_pad, ncr_program_parity_pad);
}

void nand_program_commands(nand_dev* nd, const nand_cmd_block& block, std::uint32_t stripe_page, bool raw)
{
    hw_cmd_queue* q = &nd->cmd.queue;
    const nand_cmd_geometry& g = geo(nd);
    std::uint32_t sizes[2];
    program_setup_entries(q, nd, block, stripe_page, sizes);
    unsigned b = bank_of(nd, stripe_page);
    const nand_cmd_bank& bank = block.banks[b];
    std::uint32_t units[2];
    for (unsigned i = 0; i < 2; ++i) {
        std::uint32_t per_pad = (g.ecc_sector_bytes && g.total_pads_rounded)
                                    ? sizes[i] / g.ecc_sector_bytes / g.total_pads_rounded
                                    : 0;
        units[i] = (bank.use_pads + g.parity_pads) * per_pad;
    }
    if (g.two_plane) {
        hw_cmd_append(q, units[0], ncr_program_size_0);
        hw_cmd_append(q, units[1], ncr_program_size_1);
        row_address_entries(q, nand_row_address(nd, block.number, 0, b, stripe_page), ncr_program_row_0, 4);
        row_address_entries(q, nand_row_address(nd, block.number, 1, b, stripe_page), ncr_program_row_1, 4);
        hw_cmd_append(q, bank.mask, ncr_program_mask_1);
        hw_cmd_append(q, bank.mask, ncr_program_mask_0);
        hw_cmd_append(q, b << 28 | 0x16, ncr_program_doorbell);
    } else {
        hw_cmd_append(q, units[0], ncr_program_size_0);
        row_address_entries(q, nand_row_address(nd, block.number, 0, b, stripe_page), ncr_program_row_0, 4);
        hw_cmd_append(q, bank.mask, ncr_program_mask_0);
        cmd_program_doorbell(nd, b, raw ? 14 : 1);
    }
    if (raw)
        return;
    if (block.last_page)
        *block.last_page = stripe_page;
    if (block.media_state) {
        std::int8_t next = (g.pages_per_stripe && stripe_page == g.pages_per_stripe - 1) ? 5 : 3;
        // An erased block (7) always takes the written state.
        if (next > *block.media_state || *block.media_state == 7)
            *block.media_state = next;
    }
}

void transfer_record_add(nand_dev* nd, nand_cmd_request* request, std::uint32_t bytes, unsigned pieces,
                         std::uint64_t media_address, std::uint32_t rebuild_code, std::uint32_t codewords_before,
                         std::uint32_t codewords_after, std::uint32_t pad_mask)
{
    hw_cmd_queue* q = &nd->cmd.queue;
    const nand_cmd_geometry& g = geo(nd);
    std::uint32_t codewords = g.codeword_bytes ? bytes / g.codeword_bytes : 0;
    bool status = (request->flags & nrf_codeword_status) && g.codeword_status;
    for (unsigned i = 0; i < pieces; ++i) {
        std::uint32_t value = ((codewords / pieces - 1) & 0xFFFFFFu) << 8 | 0x10;
        if (status) {
            value += 0xC0;
            ++request->status_pieces;
        }
        hw_cmd_append(q, value, ncr_transfer_piece);
    }
    assert(request->record_count < nand_xfer_max);
    if (request->record_count < nand_xfer_max) {
        nand_xfer_record& r = request->records[request->record_count];
        r = {};
        std::uint64_t offset = (media_address >> 32) - static_cast<std::uint64_t>(g.codeword_bytes) * codewords_before;
        r.media_address = (media_address & 0xFFFFFFFFull) | (offset & 0xFFFFFFFFull) << 32;
        r.codewords = codewords;
        r.codewords_before = codewords_before;
        r.codewords_after = codewords_after;
        r.pad_mask = pad_mask;
        ++request->record_count;
    }
    if (rebuild_code)
        hw_cmd_append(q, rebuild_code, ncr_rebuild);
}

}  // namespace qvo::driver
