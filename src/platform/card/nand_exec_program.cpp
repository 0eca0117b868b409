#include "platform/card/nand_executor.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/card/nand_exec_regs.h"

namespace qvo::card {

using namespace nand_exec;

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
    // The page takes the data bytes of its planes' rows over the data pads,
    // no more than the set-up's sector count asks for.
    std::uint32_t r = static_cast<std::uint32_t>(std::popcount(slot.data_mask));
    std::uint64_t rows = plane_rows(slot, 0) + (slot.two_plane ? plane_rows(slot, 1) : 0);
    slot.capacity = rows * r * sector_data_bytes();
    if (std::uint32_t units = latch_[reg_program_units])
        slot.capacity = std::min<std::uint64_t>(slot.capacity, static_cast<std::uint64_t>(units) * sector_data_bytes());
    // Data the write path sent ahead of this page's set-up is its own.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(slot.capacity, unplaced_.size()));
    slot.data.assign(unplaced_.begin(), unplaced_.begin() + static_cast<std::ptrdiff_t>(n));
    unplaced_.erase(unplaced_.begin(), unplaced_.begin() + static_cast<std::ptrdiff_t>(n));
    open_pages_.push_back(std::move(slot));
}

std::uint32_t nand_executor::plane_rows(const program_slot& slot, unsigned plane) const
{
    std::uint32_t u = sector_bytes();
    std::uint32_t page_rows = (description_.nand_page_bytes + description_.nand_spare_bytes) / u;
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
        std::uint32_t rows = plane_rows(slot, plane);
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
            unreported_[key] = {std::move(bytes), description_.programs_unreported};
        }
    }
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
    // The page buffers fill in the order their pages were opened; bytes
    // beyond every open page wait for the next set-up.
    for (auto& page : open_pages_) {
        if (length == 0)
            return;
        std::uint64_t room = page.capacity > page.data.size() ? page.capacity - page.data.size() : 0;
        std::uint64_t n = std::min(room, length);
        page.data.insert(page.data.end(), data, data + n);
        data += n;
        length -= n;
    }
    unplaced_.insert(unplaced_.end(), data, data + length);
}

}  // namespace qvo::card
