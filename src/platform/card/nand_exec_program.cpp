#include "platform/card/nand_executor.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/card/nand_exec_regs.h"
#include "platform/kernel/dma_map.h"

namespace qvo::card {

using namespace nand_exec;

namespace {

// out ^= in over `n` bytes, eight at a time.
void xor_into(std::uint8_t* out, const std::uint8_t* in, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, out + i, 8);
        std::memcpy(&b, in + i, 8);
        a ^= b;
        std::memcpy(out + i, &a, 8);
    }
    for (; i < n; ++i)
        out[i] ^= in[i];
}

}  // namespace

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
    slot.u = sector_bytes();
    slot.v = sector_data_bytes();
    slot.id = next_page_id_++;
    // The page takes exactly the sectors the set-up asks for (0x000), laid
    // round-robin over the data pads row after row, so a count that is not a
    // multiple of the data pads ends in a part row; two planes share them
    // evenly, the first taking an odd one. Without a count, the rows of the
    // planes' sector counts (0x198/0x19C) over the data pads.
    std::uint32_t r = static_cast<std::uint32_t>(std::popcount(slot.data_mask));
    std::uint32_t page_rows = r ? page_bytes_raw() / sector_bytes() : 0;
    unsigned planes = slot.two_plane ? 2 : 1;
    if (std::uint32_t units = latch_[reg_program_units]) {
        slot.plane_sectors[0] = slot.two_plane ? (units + 1) / 2 : units;
        slot.plane_sectors[1] = units - slot.plane_sectors[0];
    } else {
        for (unsigned plane = 0; plane < planes; ++plane)
            slot.plane_sectors[plane] = plane_rows(slot, plane) * r;
    }
    // A page laid out past the end of its pad pages cannot be programmed:
    // its data is still taken (it belongs to no other page) and the program
    // fails.
    for (unsigned plane = 0; plane < planes; ++plane)
        if (slot.plane_sectors[plane] && (r == 0 || (slot.plane_sectors[plane] + r - 1) / r > page_rows))
            slot.fits = false;
    slot.capacity = static_cast<std::uint64_t>(slot.plane_sectors[0] + slot.plane_sectors[1]) * sector_data_bytes();
    // Data the write path sent ahead of this page's set-up is its own.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(slot.capacity, unplaced_.size()));
    slot.data.reserve(static_cast<std::size_t>(slot.capacity));
    slot.data.assign(unplaced_.begin(), unplaced_.begin() + static_cast<std::ptrdiff_t>(n));
    unplaced_.erase(unplaced_.begin(), unplaced_.begin() + static_cast<std::ptrdiff_t>(n));
    if (power_cut_flush()) {
        journal_->opened(slot.id, setup_words(slot));
        journal_->accepted(slot.id, slot.data.data(), slot.data.size());
    }
    open_pages_.push_back(std::move(slot));
}

std::uint32_t nand_executor::plane_rows(const program_slot& slot, unsigned plane) const
{
    std::uint32_t u = sector_bytes();
    std::uint32_t page_rows = page_bytes_raw() / u;
    std::uint32_t pads = static_cast<std::uint32_t>(std::popcount(slot.data_mask));
    bool parity = slot.parity_pad < 32 && (slot.good_mask[0] & bit(slot.parity_pad));
    pads += parity ? 1 : 0;
    // The plane's sector count is over data and parity pads; none given:
    // the whole pad page.
    std::uint32_t rows = (slot.sectors[plane] && pads) ? slot.sectors[plane] / pads : page_rows;
    return std::min(rows, page_rows);
}

void nand_executor::program_complete()
{
    if (open_pages_.empty())
        return;
    flush_fill();
    program_slot slot = std::move(open_pages_.front());
    open_pages_.pop_front();
    std::uint32_t failures[15] = {};
    const bool flush = power_cut_flush();
    bool failed = program_pages(slot, flush, failures);
    if (flush)
        journal_page_done(slot.id);
    if (description_.programs_unreported)
        return;  // the card never says so: the pages stay in its buffers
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

bool nand_executor::program_pages(const program_slot& slot, bool durable, std::uint32_t failures[15])
{
    const std::uint32_t u = slot.u, v = slot.v;
    std::uint32_t page_bytes = page_bytes_raw();
    std::vector<unsigned> data_pads = pad_order(slot.data_mask);
    std::uint32_t r = static_cast<std::uint32_t>(data_pads.size());
    bool parity = slot.parity_pad < 32 && (slot.good_mask[0] & bit(slot.parity_pad));
    bool failed = false;
    auto mark_failed = [&](unsigned pad, unsigned plane) {
        std::uint32_t position = pad + description_.pads_per_bank * plane;
        if (position < 480)
            failures[position / 32] |= 1u << (position % 32);
        failed = true;
    };
    if (u == 0 || v > u)
        return false;
    std::size_t consumed = 0;
    unsigned planes = slot.two_plane ? 2 : 1;
    for (unsigned plane = 0; plane < planes && r; ++plane) {
        std::uint32_t sectors = slot.plane_sectors[plane];
        std::uint32_t rows = (sectors + r - 1) / r;
        // The plane's pad pages side by side in one buffer, in pad order
        // (the parity pad's among them), each starting erased.
        std::vector<unsigned> pads = data_pads;
        if (parity && std::find(pads.begin(), pads.end(), slot.parity_pad) == pads.end())
            pads.insert(std::upper_bound(pads.begin(), pads.end(), slot.parity_pad), slot.parity_pad);
        int place[32];
        std::fill(std::begin(place), std::end(place), -1);
        for (std::size_t i = 0; i < pads.size(); ++i)
            if (pads[i] < 32)
                place[pads[i]] = static_cast<int>(i);
        program_buffer_.assign(pads.size() * page_bytes, 0xFF);
        auto page_of = [&](unsigned pad) { return program_buffer_.data() + static_cast<std::size_t>(place[pad]) * page_bytes; };
        if (!slot.fits) {
            for (unsigned pad : pads)
                if (pad < description_.pads_per_bank && (slot.good_mask[plane] & bit(pad)))
                    mark_failed(pad, plane);
            continue;
        }
        for (std::uint32_t k = 0; k < sectors; ++k) {
            std::uint8_t* at = page_of(data_pads[k % r]) + static_cast<std::size_t>(k / r) * u;
            std::size_t n = consumed < slot.data.size() ? std::min<std::size_t>(v, slot.data.size() - consumed) : 0;
            if (n)
                std::memcpy(at, slot.data.data() + consumed, n);
            std::memset(at + n, 0xFF, v - n);
            std::memset(at + v, 0, u - v);  // the sector's ECC bytes
            consumed += n;
        }
        // The parity pad's sector of a row is the XOR of the row as the data
        // pads hold it (a part row's unused places erased).
        for (std::uint32_t row = 0; parity && row < rows; ++row) {
            std::uint8_t* out = page_of(slot.parity_pad) + static_cast<std::size_t>(row) * u;
            std::memset(out, 0, u);
            for (unsigned pad : data_pads)
                xor_into(out, page_of(pad) + static_cast<std::size_t>(row) * u, u);
        }
        for (unsigned pad : pads) {
            std::uint8_t* bytes = page_of(pad);
            if (pad >= description_.pads_per_bank || !(slot.good_mask[plane] & bit(pad)))
                continue;
            page_key key{slot.bank, pad, slot.rows[plane]};
            bool done = unreported_.count(key) != 0;
            if (!done)
                array_->programmed(slot.bank, pad, slot.rows[plane], &done);
            if (done || pad_bad(slot.bank, pad)) {
                mark_failed(pad, plane);  // a page is programmed once; a bad pad takes nothing
                continue;
            }
            if (durable)
                array_->program(slot.bank, pad, slot.rows[plane], bytes, page_bytes);
            else
                unreported_[key] = {std::vector<std::uint8_t>(bytes, bytes + page_bytes),
                                    description_.programs_unreported};
        }
    }
    return failed;
}

// ---- data path ----

void nand_executor::write_descriptor(std::uint32_t value)
{
    unsigned mode = value & 7;
    std::uint64_t units = value >> 3 & 0x7FFF;
    std::uint64_t unit_bytes = static_cast<std::uint64_t>(value >> 18 & 0x3FF) * 8;
    if (mode == 3)
        return;
    if (mode == 2) {
        // Packets: the card's label before each unit of host bytes.
        const std::uint32_t w1 = latch_[reg_write_header_1], w2 = latch_[reg_write_header_2];
        for (std::uint64_t i = 0; i < units; ++i) {
            segment label{false, 8, true, {}};
            const std::uint64_t word = packet_label(w1, w2, i);
            std::memcpy(label.label_bytes, &word, 8);
            write_segments_.push_back(label);
            write_segments_.push_back({false, unit_bytes});
        }
        flush_fill();
        return;
    }
    write_segments_.push_back({mode == 1, units * unit_bytes});
    flush_fill();
}

void nand_executor::flush_fill()
{
    while (!write_segments_.empty() && (write_segments_.front().fill || write_segments_.front().label)) {
        const segment s = write_segments_.front();
        write_segments_.pop_front();
        if (s.label) {
            write_bytes(s.label_bytes, 8);
            continue;
        }
        std::vector<std::uint8_t> filler(static_cast<std::size_t>(s.bytes), 0);
        write_bytes(filler.data(), filler.size());
    }
}

void nand_executor::write_dma()
{
    if (!dma_allowed("write data read")) {
        dma_length_ = 0;
        return;
    }
    const auto* host = static_cast<const std::uint8_t*>(qvo::kernel::dma_host(dma_address_));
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
    // The page buffers fill in the order their pages were opened; bytes
    // beyond every open page wait for the next set-up.
    for (auto& page : open_pages_) {
        if (length == 0)
            return;
        std::uint64_t room = page.capacity > page.data.size() ? page.capacity - page.data.size() : 0;
        std::uint64_t n = std::min(room, length);
        page.data.insert(page.data.end(), data, data + n);
        if (n && power_cut_flush())
            journal_->accepted(page.id, data, static_cast<std::size_t>(n));
        data += n;
        length -= n;
    }
    unplaced_.insert(unplaced_.end(), data, data + length);
}

}  // namespace qvo::card
