#include "platform/card/nand_executor.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/card/nand_exec_regs.h"
#include "platform/kernel/dma_map.h"

namespace qvo::card {

using namespace nand_exec;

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
        const auto& bytes = it->second.bytes;
        if (static_cast<std::uint64_t>(pad_row + 1) * u > bytes.size())
            return false;
        std::memcpy(out->data(), bytes.data() + static_cast<std::size_t>(pad_row) * u, u);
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
            std::uint64_t found = 0;
            for (unsigned i = 0; i < 8; ++i) {
                std::uint64_t b = 0;
                if (!read_stream_.empty()) {
                    b = read_stream_.front();
                    read_stream_.pop_front();
                }
                found |= b << (8 * i);
            }
            const std::uint64_t expected = packet_label(w1, w2, u);
            if (found != expected && !reported) {
                reported = true;
                post_before_completion(read_tag_word_,
                                       {44, read_tag_word_ & 0xFFFFFF, 0, static_cast<std::uint32_t>(found),
                                        static_cast<std::uint32_t>(found >> 32), static_cast<std::uint32_t>(expected),
                                        static_cast<std::uint32_t>(expected >> 32), 0x00C0FFEE});
            }
            for (std::uint64_t i = 0; i < unit_bytes; ++i) {
                std::uint8_t b = 0;
                if (!read_stream_.empty()) {
                    b = read_stream_.front();
                    read_stream_.pop_front();
                }
                deliver_.push_back(b);
            }
        }
        return;
    }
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
    if (!dma_allowed("read data written")) {
        dma_length_ = 0;
        return;
    }
    auto* host = static_cast<std::uint8_t*>(qvo::kernel::dma_host(dma_address_));
    for (std::uint64_t i = 0; i < dma_length_ && !deliver_.empty(); ++i) {
        host[i] = deliver_.front();
        deliver_.pop_front();
    }
    dma_length_ = 0;
}

}  // namespace qvo::card
