#include "platform/card/nand_executor.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/card/media_folder.h"

namespace qvo::card {

namespace {

enum : std::uint32_t {
    reg_program_units = 0x000,
    reg_program_data_pads = 0x008,
    reg_program_parity_pad = 0x00C,
    reg_read_length_0 = 0x03C,
    reg_read_length_1 = 0x040,
    reg_pad_mask_2 = 0x044,
    reg_pad_mask = 0x048,
    reg_write_descriptor = 0x4C,
    reg_write_tag = 0x50,
    reg_write_header_1 = 0x54,
    reg_write_header_2 = 0x58,
    reg_write_dma_length = 0x5C,
    reg_write_dma_tag = 0x60,
    reg_write_dma_low = 0x64,
    reg_write_dma_high = 0x68,
    reg_level_select = 0x018,
    reg_level_byte = 0x01C,
    reg_queue_tag = 0x190,
    reg_program_doorbell = 0x194,
    reg_program_sectors_0 = 0x198,
    reg_program_sectors_1 = 0x19C,
    reg_program_mask_1 = 0x1B8,
    reg_program_mask_0 = 0x1BC,
    reg_program_row_0 = 0x1C0,
    reg_program_row_last = 0x1D4,
    reg_rebuild = 0x1FC,
    reg_transfer_piece = 0x204,
    reg_tag_word = 0x208,
    reg_command_end = 0x20C,
    reg_read_descriptor = 0x1E4,
    reg_read_header_1 = 0x1E8,
    reg_read_header_2 = 0x1EC,
    reg_read_dma_length = 0x1F0,
    reg_read_dma_low = 0x1F4,
    reg_read_dma_high = 0x1F8,
    reg_page_complete = 0xD0C,
    reg_sector_bytes = 0x2048,
    reg_sector_data_bytes = 0x204C,
};

constexpr std::uint32_t page_complete_value = 0x37;
constexpr std::uint8_t pad_good = 0xE0;
constexpr std::uint8_t pad_failed = 0xE1;

std::uint32_t row_from(const std::uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16; }

std::uint32_t bit(std::uint32_t pad) { return pad < 32 ? 1u << pad : 0; }

// The pads of `mask` in pad order from `first`, wrapping to the next row.
std::vector<unsigned> pad_order(std::uint32_t mask)
{
    std::vector<unsigned> pads;
    for (unsigned p = 0; p < 32; ++p)
        if (mask & (1u << p))
            pads.push_back(p);
    return pads;
}

nand_array_geometry array_geometry(const card_description& d)
{
    nand_array_geometry g;
    g.banks = d.banks;
    g.pads = d.pads_per_bank;
    g.row_bits = d.nand_row_bits;
    g.page_bits = d.nand_page_bits;
    g.page_bytes = d.nand_page_bytes + d.nand_spare_bytes;
    return g;
}

}  // namespace

nand_executor::nand_executor(const card_description& description, register_reader read, record_poster post)
    : description_(description),
      read_register_(std::move(read)),
      post_(std::move(post)),
      array_(std::make_unique<nand_array>(media_folder(description), array_geometry(description))),
      stuck_left_(description.stuck_requests)
{
}

std::uint32_t nand_executor::sector_bytes() const
{
    std::uint32_t u = read_register_(reg_sector_bytes);
    return u ? u : 2176;
}

std::uint32_t nand_executor::sector_data_bytes() const
{
    std::uint32_t v = read_register_(reg_sector_data_bytes);
    return (v && v <= sector_bytes()) ? v : std::min<std::uint32_t>(2048, sector_bytes());
}

bool nand_executor::pad_bad(unsigned bank, unsigned pad) const
{
    for (const auto& [b, p] : description_.bad_pads)
        if (b == bank && p == pad)
            return true;
    return false;
}

bool nand_executor::pad_unreadable(unsigned bank, unsigned pad) const
{
    if (pad_bad(bank, pad))
        return true;
    for (const auto& [b, p] : description_.unreadable_pads)
        if (b == bank && p == pad)
            return true;
    return false;
}

// The NAND side only watches the stream: every write still reaches the
// register file, as any controller register write does.
bool nand_executor::queue_write(std::uint32_t offset, std::uint32_t value)
{
    if (dead_)
        return false;
    switch (offset) {
    case reg_tag_word:
        command_.tagged = command_.active;
        command_.tag_word = value;
        return false;
    case reg_rebuild:
        command_.rebuild = value;
        return false;
    case reg_transfer_piece:
        return false;
    default:
        break;
    }
    settle();
    switch (offset) {
    case reg_program_units: case reg_program_data_pads: case reg_program_parity_pad:
    case reg_read_length_0: case reg_read_length_1: case reg_pad_mask_2: case reg_pad_mask:
    case reg_queue_tag: case reg_program_sectors_0: case reg_program_sectors_1:
    case reg_program_mask_1: case reg_program_mask_0: case reg_level_select: case reg_level_byte:
    case reg_write_tag: case reg_write_header_1: case reg_write_header_2: case reg_write_dma_tag:
    case reg_read_header_1: case reg_read_header_2: case reg_command_end:
        latch_[offset] = value;
        return false;
    case reg_program_doorbell:
        latch_[offset] = value;
        program_open();
        return false;
    case reg_write_descriptor:
        write_descriptor(value);
        return false;
    case reg_write_dma_length:
        dma_length_ = value;
        return false;
    case reg_write_dma_low:
        dma_address_ = (dma_address_ & ~0xFFFFFFFFull) | value;
        return false;
    case reg_write_dma_high:
        dma_address_ = (dma_address_ & 0xFFFFFFFFull) | static_cast<std::uint64_t>(value) << 32;
        write_dma();
        return false;
    case reg_read_descriptor:
        read_descriptor(value);
        return false;
    case reg_read_dma_length:
        dma_length_ = value;
        return false;
    case reg_read_dma_low:
        dma_address_ = (dma_address_ & ~0xFFFFFFFFull) | value;
        return false;
    case reg_read_dma_high:
        dma_address_ = (dma_address_ & 0xFFFFFFFFull) | static_cast<std::uint64_t>(value) << 32;
        read_dma();
        return false;
    case reg_page_complete:
        if (value == page_complete_value)
            program_complete();
        return false;
    default:
        break;
    }
    if (offset >= reg_program_row_0 && offset <= reg_program_row_last && (offset - reg_program_row_0) % 4 == 0) {
        program_row_bytes_[(offset - reg_program_row_0) / 4] = static_cast<std::uint8_t>(value);
        return false;
    }
    return false;
}

void nand_executor::bank_doorbell(unsigned bank, std::uint32_t doorbell, const std::vector<std::uint8_t>& lane)
{
    if (dead_)
        return;
    settle();
    switch (doorbell & 0xF) {
    case 3: erase(bank, lane, false); break;
    case 7: erase(bank, lane, true); break;
    case 0: case 5: case 8: case 9: case 0xB: {
        tagged_command& c = command_;
        c = {};
        c.active = true;
        c.barrier = (doorbell & 0xF) == 0xB;  // nothing to run: completes in order
        c.bank = bank;
        c.doorbell = doorbell;
        c.lane = lane;
        c.pad_mask = latch_[reg_pad_mask];
        c.sectors[0] = latch_[reg_read_length_0];
        c.sectors[1] = latch_[reg_read_length_1];
        break;
    }
    default: break;  // level set, reset, features: no media work
    }
}

// ---- erase ----

void nand_executor::erase(unsigned bank, const std::vector<std::uint8_t>& lane, bool two_plane)
{
    unsigned planes = two_plane ? 2 : 1;
    if (lane.size() < 3 * planes)
        return;
    const std::uint8_t* rows = lane.data() + lane.size() - 3 * planes;
    std::uint32_t masks[2] = {latch_[reg_pad_mask], two_plane ? latch_[reg_pad_mask_2] : 0};
    unsigned pads = description_.pads_per_bank;
    std::vector<std::uint8_t> status(((pads + 3) & ~3u) * 2, pad_good);
    bool failed = false;
    for (unsigned plane = 0; plane < planes; ++plane) {
        std::uint32_t address = row_from(rows + 3 * plane);
        for (unsigned pad : pad_order(masks[plane])) {
            if (pad >= pads)
                continue;
            bool ok = !pad_bad(bank, pad) && array_->erase(bank, pad, address) == 0;
            std::uint32_t row_first = address & ~((1u << description_.nand_page_bits) - 1);
            for (auto it = unreported_.begin(); it != unreported_.end();) {
                auto [b, p, a] = it->first;
                bool same_row = b == bank && p == pad && (a & ~((1u << description_.nand_page_bits) - 1)) == row_first;
                it = same_row ? unreported_.erase(it) : std::next(it);
            }
            if (!ok) {
                status[plane * ((pads + 3) & ~3u) + pad] = pad_failed;
                failed = true;
            }
        }
    }
    // The request's tag when the doorbell carried one (multi-queue mode).
    std::uint32_t tag = latch_[reg_queue_tag];
    latch_.erase(reg_queue_tag);
    if (!failed)
        return;
    const unsigned queue = 0;
    std::vector<std::uint32_t> record{16u + queue, tag & 0xFFFF};
    for (std::size_t i = 0; i + 4 <= status.size(); i += 4)
        record.push_back(status[i] | status[i + 1] << 8 | status[i + 2] << 16 |
                         static_cast<std::uint32_t>(status[i + 3]) << 24);
    record.push_back(0x00C0FFEE);
    post(queue, std::move(record));
}

// ---- read ----

bool nand_executor::read_sector(unsigned bank, unsigned pad, std::uint32_t address, std::uint32_t pad_row,
                                std::vector<std::uint8_t>* out)
{
    std::uint32_t u = sector_bytes();
    out->assign(u, 0);
    if (pad_unreadable(bank, pad))
        return false;
    auto it = unreported_.find({bank, pad, address});
    if (it != unreported_.end()) {
        if (static_cast<std::uint64_t>(pad_row + 1) * u > it->second.size())
            return false;
        std::memcpy(out->data(), it->second.data() + static_cast<std::size_t>(pad_row) * u, u);
        return true;
    }
    return array_->read(bank, pad, address, pad_row * u, out->data(), u) == 0;
}

void nand_executor::read_plane(const tagged_command& c, std::uint32_t address, std::uint32_t column,
                               unsigned first_pad, std::uint32_t sectors)
{
    std::uint32_t u = sector_bytes(), v = sector_data_bytes();
    std::uint32_t keep = (c.doorbell & 0xF) == 8 ? u : v;  // raw reads take the ECC bytes too
    std::uint32_t mask = c.pad_mask;
    std::uint32_t pad_row = column / u;
    unsigned bank = c.bank;
    std::vector<std::uint8_t> sector;
    std::uint32_t rebuild = c.rebuild;
    if (rebuild) {
        // Whole rows over the mask; the skipped pad comes back from parity
        // and the parity pad itself is not delivered.
        unsigned skipped = rebuild >> 5 & 0x1F, parity = rebuild & 0x1F;
        std::vector<unsigned> pads = pad_order(mask | bit(skipped));
        std::uint32_t delivered = 0;
        for (std::uint32_t row = pad_row; pads.size() > 1 && delivered < sectors; ++row) {
            std::map<unsigned, std::vector<std::uint8_t>> row_data;
            std::map<unsigned, bool> row_ok;
            std::vector<std::uint8_t> rebuilt(u, 0);
            bool rebuilt_ok = true;
            for (unsigned pad : pads) {
                if (pad == skipped)
                    continue;
                row_ok[pad] = read_sector(bank, pad, address, row, &sector);
                rebuilt_ok = rebuilt_ok && row_ok[pad];
                for (std::uint32_t i = 0; i < u; ++i)
                    rebuilt[i] ^= sector[i];
                row_data[pad] = sector;
            }
            row_data[skipped] = std::move(rebuilt);
            row_ok[skipped] = rebuilt_ok;
            for (unsigned pad : pads) {
                if (pad == parity || delivered >= sectors)
                    continue;
                if (!row_ok[pad])
                    failures_.push_back(delivered);
                read_stream_.insert(read_stream_.end(), row_data[pad].begin(), row_data[pad].begin() + keep);
                ++delivered;
            }
        }
        return;
    }
    std::vector<unsigned> pads = pad_order(mask);
    if (pads.empty())
        return;
    std::size_t at = std::find(pads.begin(), pads.end(), first_pad) - pads.begin();
    if (at == pads.size())
        at = 0;
    for (std::uint32_t k = 0; k < sectors; ++k) {
        if (!read_sector(bank, pads[at], address, pad_row, &sector))
            failures_.push_back(k);
        read_stream_.insert(read_stream_.end(), sector.begin(), sector.begin() + keep);
        if (++at == pads.size()) {
            at = 0;
            ++pad_row;
        }
    }
}

void nand_executor::read(const tagged_command& c)
{
    unsigned first_pad = c.doorbell >> 5 & 0x1F;
    const auto& lane = c.lane;
    if ((c.doorbell & 0xF) == 5) {
        // Two planes: the lane carries the column and row pairs twice.
        if (lane.size() < 10)
            return;
        const std::uint8_t* b = lane.data() + lane.size() - 10;
        read_plane(c, row_from(b + 2), b[0] | b[1] << 8, first_pad, c.sectors[0]);
        unsigned lowest = c.pad_mask ? static_cast<unsigned>(std::countr_zero(c.pad_mask)) : 0;
        std::size_t before = failures_.size();
        read_plane(c, row_from(b + 7), b[5] | b[6] << 8, lowest, c.sectors[1]);
        for (std::size_t i = before; i < failures_.size(); ++i)
            failures_[i] += c.sectors[0];
        return;
    }
    if (lane.size() < 5)
        return;
    const std::uint8_t* b = lane.data() + lane.size() - 5;
    read_plane(c, row_from(b + 2), b[0] | b[1] << 8, first_pad, c.sectors[0]);
}

void nand_executor::settle()
{
    if (!command_.active)
        return;
    tagged_command c = std::move(command_);
    command_ = {};
    failures_.clear();
    if (!c.barrier)
        read(c);
    if (!c.tagged)
        return;
    if (stuck_left_ > 0) {  // a stuck request: its completion never comes
        --stuck_left_;
        return;
    }
    unsigned queue = c.tag_word >> 24 & 0xF;
    for (std::uint32_t sector : failures_)
        post(queue, {uncorrectable_kind, c.tag_word & 0xFFFFFF, sector, 0x00C0FFEE});
    post(queue, {short_completion_kind | (c.tag_word >> 9 & 0x7FFF) << 17});
    failures_.clear();
}

// ---- program ----

void nand_executor::program_open()
{
    std::uint32_t doorbell = latch_[reg_program_doorbell];
    program_slot slot;
    slot.bank = doorbell >> 28;
    slot.two_plane = (doorbell & 0xF) == 6;
    slot.rows[0] = row_from(program_row_bytes_);
    slot.rows[1] = row_from(program_row_bytes_ + 3);
    slot.data_mask = latch_[reg_program_data_pads];
    slot.parity_pad = latch_[reg_program_parity_pad];
    slot.good_mask[0] = latch_[reg_program_mask_0];
    slot.good_mask[1] = slot.two_plane ? latch_[reg_program_mask_1] : 0;
    slot.sectors[0] = latch_[reg_program_sectors_0];
    slot.sectors[1] = slot.two_plane ? latch_[reg_program_sectors_1] : 0;
    open_pages_.push_back(std::move(slot));
}

void nand_executor::program_complete()
{
    if (open_pages_.empty())
        return;
    flush_fill();
    program_slot slot = std::move(open_pages_.front());
    open_pages_.pop_front();
    std::uint32_t u = sector_bytes(), v = sector_data_bytes();
    std::uint32_t page_bytes = description_.nand_page_bytes + description_.nand_spare_bytes;
    std::vector<unsigned> data_pads = pad_order(slot.data_mask);
    std::uint32_t r = static_cast<std::uint32_t>(data_pads.size());
    bool parity = slot.parity_pad < 32 && (slot.good_mask[0] & bit(slot.parity_pad));
    std::uint32_t failures[15] = {};
    bool failed = false;
    std::size_t consumed = 0;
    unsigned planes = slot.two_plane ? 2 : 1;
    for (unsigned plane = 0; plane < planes && r; ++plane) {
        // Sectors each pad takes in this plane: the plane's sector count over
        // data and parity pads, or the whole pad page when not given.
        std::uint32_t rows = slot.sectors[plane] ? slot.sectors[plane] / (r + (parity ? 1 : 0)) : page_bytes / u;
        rows = std::min(rows, page_bytes / u);
        std::map<unsigned, std::vector<std::uint8_t>> pages;
        for (unsigned pad : data_pads)
            pages[pad].assign(page_bytes, 0xFF);
        if (parity)
            pages[slot.parity_pad].assign(page_bytes, 0xFF);
        for (std::uint32_t row = 0; row < rows && consumed < slot.data.size(); ++row) {
            std::vector<std::uint8_t> xor_row(u, 0);
            for (unsigned pad : data_pads) {
                std::uint8_t* at = pages[pad].data() + static_cast<std::size_t>(row) * u;
                std::size_t n = std::min<std::size_t>(v, slot.data.size() - consumed);
                std::memcpy(at, slot.data.data() + consumed, n);
                std::memset(at + n, 0xFF, v - n);
                std::memset(at + v, 0, u - v);  // the sector's ECC bytes
                consumed += n;
                for (std::uint32_t i = 0; i < u; ++i)
                    xor_row[i] ^= at[i];
            }
            if (parity)
                std::memcpy(pages[slot.parity_pad].data() + static_cast<std::size_t>(row) * u, xor_row.data(), u);
        }
        for (auto& [pad, bytes] : pages) {
            if (pad >= description_.pads_per_bank || !(slot.good_mask[plane] & bit(pad)))
                continue;
            page_key key{slot.bank, pad, slot.rows[plane]};
            bool done = unreported_.count(key) != 0;
            if (!done)
                array_->programmed(slot.bank, pad, slot.rows[plane], &done);
            if (done || pad_bad(slot.bank, pad)) {
                // A page is programmed once; a bad pad takes nothing.
                std::uint32_t position = pad + description_.pads_per_bank * plane;
                if (position < 480)
                    failures[position / 32] |= 1u << (position % 32);
                failed = true;
                continue;
            }
            unreported_[key] = std::move(bytes);
        }
    }
    std::uint32_t count = ++programs_[slot.bank & 15];
    std::uint32_t header = slot.bank << 8 | (count & 0xFFFFF) << 12;
    if (failed) {
        std::vector<std::uint32_t> record{program_failure_kind | header};
        record.insert(record.end(), failures, failures + 15);
        record.push_back(0x00C0FFEE);
        post(0, std::move(record));
    }
    post(0, {program_report_kind | header});
}

// ---- data path ----

void nand_executor::write_descriptor(std::uint32_t value)
{
    unsigned mode = value & 7;
    std::uint64_t units = value >> 3 & 0x7FFF;
    std::uint64_t unit_bytes = static_cast<std::uint64_t>(value >> 18 & 0x3FF) * 8;
    if (mode == 3)
        return;
    write_segments_.push_back({mode == 1, units * unit_bytes});
    flush_fill();
}

void nand_executor::flush_fill()
{
    while (!write_segments_.empty() && write_segments_.front().fill) {
        std::vector<std::uint8_t> filler(static_cast<std::size_t>(write_segments_.front().bytes), 0);
        write_segments_.pop_front();
        write_bytes(filler.data(), filler.size());
    }
}

void nand_executor::write_dma()
{
    const auto* host = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(dma_address_));
    std::uint64_t left = dma_length_;
    while (left > 0 && !write_segments_.empty()) {
        segment& s = write_segments_.front();
        std::uint64_t n = std::min(left, s.bytes);
        write_bytes(host, n);
        host += n;
        left -= n;
        s.bytes -= n;
        if (s.bytes == 0)
            write_segments_.pop_front();
        flush_fill();
    }
    dma_length_ = 0;
}

void nand_executor::write_bytes(const std::uint8_t* data, std::uint64_t length)
{
    if (open_pages_.empty())
        return;  // no page open: the bytes have nowhere to go
    auto& page = open_pages_.front().data;
    page.insert(page.end(), data, data + length);
}

void nand_executor::read_descriptor(std::uint32_t value)
{
    unsigned mode = value & 7;
    std::uint64_t bytes = (value >> 3 & 0x7FFF) * static_cast<std::uint64_t>(value >> 18 & 0x3FF) * 8;
    for (std::uint64_t i = 0; i < bytes; ++i) {
        if (mode == 1) {
            deliver_.push_back(0);
            continue;
        }
        std::uint8_t b = 0;
        if (!read_stream_.empty()) {
            b = read_stream_.front();
            read_stream_.pop_front();
        }
        if (mode != 3)
            deliver_.push_back(b);
    }
}

void nand_executor::read_dma()
{
    auto* host = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(dma_address_));
    for (std::uint64_t i = 0; i < dma_length_ && !deliver_.empty(); ++i) {
        host[i] = deliver_.front();
        deliver_.pop_front();
    }
    dma_length_ = 0;
}

// ---- reports ----

void nand_executor::post(unsigned queue, std::vector<std::uint32_t> record)
{
    outbox_.push_back({queue, std::move(record)});
}

void nand_executor::release()
{
    // Durable first: a report never names a page the media does not hold.
    for (auto& [key, bytes] : unreported_) {
        auto [bank, pad, address] = key;
        array_->program(bank, pad, address, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    unreported_.clear();
    std::vector<pending_report> out;
    out.swap(outbox_);
    for (const auto& r : out)
        post_(r.queue, r.record);
}

void nand_executor::queue_run_done()
{
    settle();
    if (!hold_ && !dead_)
        release();
}

void nand_executor::queue_restart()
{
    open_pages_.clear();
    write_segments_.clear();
    read_stream_.clear();
    deliver_.clear();
    failures_.clear();
    command_ = {};
    std::fill(std::begin(programs_), std::end(programs_), 0u);
    dead_ = false;
}

void nand_executor::hold_reports_for_test(bool hold)
{
    hold_ = hold;
    if (!hold && !dead_)
        release();
}

void nand_executor::power_cut_for_test()
{
    unreported_.clear();
    outbox_.clear();
    open_pages_.clear();
    dead_ = true;
}

}  // namespace qvo::card
