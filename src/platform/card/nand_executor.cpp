#include "platform/card/nand_executor.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/card/card_log.h"
#include "platform/card/media_folder.h"
#include "platform/card/record_rings.h"
#include "platform/kernel/dma_map.h"
#include "platform/card/nand_exec_regs.h"

namespace qvo::card {

using namespace nand_exec;

nand_executor::nand_executor(const card_description& description, register_reader read, record_poster post)
    : description_(description),
      read_register_(std::move(read)),
      post_(std::move(post)),
      array_(std::make_unique<nand_array>(media_folder(description), array_geometry(description))),
      journal_(std::make_unique<nand_open_journal>(media_folder(description), journal_identity(description))),
      stuck_left_(description.stuck_requests)
{
    // Pages a power cut left in the buffers of a card with power-cut flush.
    std::error_code ec;
    if (std::filesystem::exists(media_folder(description) / "nand.open", ec))
        program_left_open();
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

// ---- DMA ----

bool nand_executor::dma_allowed(const char* what)
{
    if (qvo::kernel::dma_mapped(dma_address_, dma_length_))
        return true;
    char text[160];
    std::snprintf(text, sizeof text,
                  "DMA fault: %s, %llu bytes at bus address 0x%llx, outside what the driver mapped; nothing moved",
                  what, static_cast<unsigned long long>(dma_length_), static_cast<unsigned long long>(dma_address_));
    card_log(description_, text);
    post(0, {record_rings::dma_fault_kind});
    return false;
}

// ---- reports ----

void nand_executor::post(unsigned queue, std::vector<std::uint32_t> record)
{
    outbox_.push_back({queue, std::move(record)});
}

void nand_executor::release()
{
    // Durable first: a report never names a page the media does not hold.
    for (auto it = unreported_.begin(); it != unreported_.end();) {
        if (it->second.withheld) {
            ++it;
            continue;
        }
        auto [bank, pad, address] = it->first;
        const auto& bytes = it->second.bytes;
        array_->program(bank, pad, address, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        it = unreported_.erase(it);
    }
    std::vector<pending_report> out;
    out.swap(outbox_);
    for (const auto& r : out)
        post_(r.queue, r.record);
}

void nand_executor::queue_run_done()
{
    // A command written across the end of the queue arrives in two runs
    // (the producer goes to slot 0 first): one still waiting for its tag
    // word is finished by the next run.
    if (!command_.active || command_.tagged)
        settle();
    if (!hold_ && !dead_)
        release();
}

void nand_executor::queue_restart()
{
    open_pages_.clear();
    write_segments_.clear();
    unplaced_.clear();
    read_stream_.clear();
    deliver_.clear();
    failures_.clear();
    command_ = {};
    std::fill(std::begin(programs_), std::end(programs_), 0u);
    if (power_cut_flush())
        journal_->clear();  // the open pages were given up with the queue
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
    if (power_cut_flush()) {
        // The capacitor programs what the buffers hold; programs already
        // went to the media.
        flush_fill();
        std::uint32_t failures[15] = {};
        for (const auto& slot : open_pages_)
            program_pages(slot, true, failures);
        journal_->clear();
    }
    unreported_.clear();
    outbox_.clear();
    open_pages_.clear();
    unplaced_.clear();
    dead_ = true;
}

}  // namespace qvo::card
