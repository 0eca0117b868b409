#include "platform/card/nand_executor.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/card/nand_exec_regs.h"
#include "platform/kernel/dma_map.h"

namespace qvo::card {

using namespace nand_exec;

// ---- read ----

std::uint32_t nand_executor::read_pad_rows(unsigned bank, unsigned pad, std::uint32_t address,
                                           std::uint32_t first_row, std::uint32_t rows, std::uint8_t* out)
{
    const std::uint32_t u = sector_bytes();
    const std::size_t want = static_cast<std::size_t>(rows) * u;
    std::memset(out, 0, want);
    if (pad_unreadable(bank, pad) || u == 0)
        return 0;
    auto it = unreported_.find({bank, pad, address});
    const std::uint64_t start = static_cast<std::uint64_t>(first_row) * u;
    const std::uint64_t size = it != unreported_.end() ? it->second.bytes.size() : page_bytes_raw();
    // Whole sectors that lie inside the pad page.
    const std::uint32_t whole =
        start >= size ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, (size - start) / u));
    if (whole == 0)
        return 0;
    if (it != unreported_.end()) {
        std::memcpy(out, it->second.bytes.data() + start, static_cast<std::size_t>(whole) * u);
        return whole;
    }
    return array_->read(bank, pad, address, static_cast<std::uint32_t>(start), out, whole * u) == 0 ? whole : 0;
}

bool nand_executor::read_sector(unsigned bank, unsigned pad, std::uint32_t address, std::uint32_t pad_row,
                                std::vector<std::uint8_t>* out)
{
    out->resize(sector_bytes());
    return read_pad_rows(bank, pad, address, pad_row, 1, out->data()) == 1;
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
                read_stream_.push(row_data[pad].data(), keep);
                ++delivered;
            }
        }
        return;
    }
    std::vector<unsigned> pads = pad_order(mask);
    if (pads.empty() || sectors == 0)
        return;
    std::size_t at = std::find(pads.begin(), pads.end(), first_pad) - pads.begin();
    if (at == pads.size())
        at = 0;
    // Sector k lies on pad (at + k) mod n, row pad_row + (at + k) / n: each
    // pad's sectors are consecutive rows of its page, read in one piece.
    const std::size_t n = pads.size();
    const std::uint32_t most_rows = static_cast<std::uint32_t>((at + sectors + n - 1) / n);
    pad_rows_.resize(n * static_cast<std::size_t>(most_rows) * u);
    std::vector<std::uint32_t> good(n, 0);
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t first_k = j >= at ? j - at : j + n - at;  // first sector on pad j
        if (first_k >= sectors)
            continue;
        const std::uint32_t rows = static_cast<std::uint32_t>((sectors - first_k + n - 1) / n);
        const std::uint32_t row = pad_row + static_cast<std::uint32_t>((at + first_k) / n);
        good[j] = read_pad_rows(bank, pads[j], address, row, rows, pad_rows_.data() + j * most_rows * u);
    }
    for (std::uint32_t k = 0; k < sectors; ++k) {
        const std::size_t j = (at + k) % n;
        const std::uint64_t first_k = j >= at ? j - at : j + n - at;
        const std::uint32_t nth = static_cast<std::uint32_t>((k - first_k) / n);  // its place on the pad
        if (nth >= good[j])
            failures_.push_back(k);
        read_stream_.push(pad_rows_.data() + (j * most_rows + nth) * u, keep);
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
    read_tag_word_ = c.tag_word;
    unsigned queue = c.tag_word >> 24 & 0xF;
    for (std::uint32_t sector : failures_)
        post(queue, {uncorrectable_kind, c.tag_word & 0xFFFFFF, sector, 0x00C0FFEE});
    post(queue, {short_completion_kind | (c.tag_word >> 9 & 0x7FFF) << 17});
    failures_.clear();
}

void nand_executor::post_before_completion(std::uint32_t tag_word, std::vector<std::uint32_t> record)
{
    // The read's completion was posted when its command ran; a report about
    // its data must reach the driver before it does.
    const std::uint32_t done = short_completion_kind | (tag_word >> 9 & 0x7FFF) << 17;
    for (auto it = outbox_.rbegin(); it != outbox_.rend(); ++it)
        if (it->record.size() == 1 && it->record[0] == done) {
            outbox_.insert(it.base() - 1, {tag_word >> 24 & 0xF, std::move(record)});
            return;
        }
    post(tag_word >> 24 & 0xF, std::move(record));
}

void nand_executor::read_descriptor(std::uint32_t value)
{
    unsigned mode = value & 7;
    std::uint64_t units = value >> 3 & 0x7FFF, unit_bytes = static_cast<std::uint64_t>(value >> 18 & 0x3FF) * 8;
    std::uint64_t bytes = units * unit_bytes;
    if (mode == 2) {
        const std::uint32_t w1 = latch_[reg_read_header_1], w2 = latch_[reg_read_header_2];
        bool reported = false;
        for (std::uint64_t u = 0; u < units; ++u) {
            std::uint8_t label[8];
            read_stream_.pop(label, sizeof label);
            std::uint64_t found = 0;
            for (unsigned i = 0; i < 8; ++i)
                found |= static_cast<std::uint64_t>(label[i]) << (8 * i);
            const std::uint64_t expected = packet_label(w1, w2, u);
            if (found != expected && !reported) {
                reported = true;
                post_before_completion(read_tag_word_,
                                       {44, read_tag_word_ & 0xFFFFFF, 0, static_cast<std::uint32_t>(found),
                                        static_cast<std::uint32_t>(found >> 32), static_cast<std::uint32_t>(expected),
                                        static_cast<std::uint32_t>(expected >> 32), 0x00C0FFEE});
            }
            read_stream_.move_to(deliver_, static_cast<std::size_t>(unit_bytes));
        }
        return;
    }
    if (mode == 1)
        deliver_.push_zeros(static_cast<std::size_t>(bytes));
    else if (mode == 3)
        read_stream_.pop(nullptr, static_cast<std::size_t>(bytes));
    else
        read_stream_.move_to(deliver_, static_cast<std::size_t>(bytes));
}

void nand_executor::read_dma()
{
    if (!dma_allowed("read data written")) {
        dma_length_ = 0;
        return;
    }
    auto* host = static_cast<std::uint8_t*>(qvo::kernel::dma_host(dma_address_));
    // Only what the card has to deliver moves; the rest of the window is
    // left as it is.
    deliver_.pop(host, static_cast<std::size_t>(std::min<std::uint64_t>(dma_length_, deliver_.size())));
    dma_length_ = 0;
}

}  // namespace qvo::card
