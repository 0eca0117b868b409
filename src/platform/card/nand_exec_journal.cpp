// The card's power-cut flush (nand_executor.h): the open pages' journal
// kept while the card runs, and its replay on the next start. A journal is
// replayed only when it is this card's and every page in it could have been
// set up on this card: one written by a card of another geometry (its
// description changed across the power cut) would otherwise lay pages out
// past the page buffers, or onto the wrong pad pages.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/card/card_log.h"
#include "platform/card/nand_exec_regs.h"
#include "platform/card/nand_executor.h"

namespace qvo::card {

using namespace nand_exec;

namespace {

constexpr std::uint32_t identity_format = 1;
constexpr std::size_t identity_words = 7;

// The identity a journal carries: a format word, the geometry words and the
// board serial.
std::vector<std::uint8_t> identity_of(const card_description& d) {
    const std::uint32_t words[identity_words] = {
        identity_format,  d.banks,           d.pads_per_bank,   d.nand_row_bits,
        d.nand_page_bits, d.nand_page_bytes, d.nand_spare_bytes};
    std::vector<std::uint8_t> out(sizeof words);
    std::memcpy(out.data(), words, sizeof words);
    out.insert(out.end(), d.board_serial.begin(), d.board_serial.end());
    return out;
}

// An identity as the log shows it.
std::string identity_text(const std::vector<std::uint8_t>& id) {
    if (id.size() < identity_words * 4) return "an unreadable card identity";
    std::uint32_t w[identity_words];
    std::memcpy(w, id.data(), sizeof w);
    char text[160];
    std::snprintf(text, sizeof text,
                  "%u banks of %u pads, %u row bits, %u page bits, pages of %u + %u bytes", w[1],
                  w[2], w[3], w[4], w[5], w[6]);
    std::string serial;
    for (std::size_t i = sizeof w; i < id.size(); ++i)
        serial += (id[i] >= 0x20 && id[i] < 0x7F) ? static_cast<char>(id[i]) : '?';
    return std::string(text) + ", serial " + serial;
}

}  // namespace

std::vector<std::uint8_t> nand_executor::journal_identity(const card_description& description) {
    return identity_of(description);
}

void nand_executor::journal_page_done(std::uint32_t id) {
    if (open_pages_.empty()) {
        journal_->clear();
        return;
    }
    journal_->programmed(id);
    // Pages may stay open for good under a steady write stream: the journal
    // is then rewritten with only what is still open.
    std::uint64_t open_bytes = 0;
    for (const auto& slot : open_pages_) open_bytes += slot.data.size();
    if (journal_->size() <= std::max<std::uint64_t>(journal_compact_bytes, 4 * open_bytes)) return;
    std::vector<nand_open_journal::open_page> pages;
    for (const auto& slot : open_pages_) pages.push_back({slot.id, setup_words(slot), slot.data});
    journal_->rewrite(pages);
}

bool nand_executor::power_cut_flush() const {
    if (!journal_) return false;
    switch (description_.power_cut_capability) {
        case 2: return true;
        case 1: {
            // The hold-up capacitor is fitted and charged when its code lies in
            // its window.
            std::uint32_t code = read_register_(reg_capacitor) & 0xFFFF;
            return code >= capacitor_low && code <= capacitor_high;
        }
        default: return false;
    }
}

nand_open_journal::setup nand_executor::setup_words(const program_slot& slot) {
    return {slot.bank,
            slot.two_plane ? 1u : 0u,
            slot.rows[0],
            slot.rows[1],
            slot.data_mask,
            slot.parity_pad,
            slot.good_mask[0],
            slot.good_mask[1],
            slot.sectors[0],
            slot.sectors[1],
            slot.plane_sectors[0],
            slot.plane_sectors[1],
            slot.fits ? 1u : 0u,
            slot.u,
            slot.v,
            static_cast<std::uint32_t>(slot.capacity),
            static_cast<std::uint32_t>(slot.capacity >> 32),
            0};
}

nand_executor::program_slot nand_executor::slot_from(const nand_open_journal::setup& w) {
    program_slot slot;
    slot.bank = w[0];
    slot.two_plane = w[1] != 0;
    slot.rows[0] = w[2];
    slot.rows[1] = w[3];
    slot.data_mask = w[4];
    slot.parity_pad = w[5];
    slot.good_mask[0] = w[6];
    slot.good_mask[1] = w[7];
    slot.sectors[0] = w[8];
    slot.sectors[1] = w[9];
    slot.plane_sectors[0] = w[10];
    slot.plane_sectors[1] = w[11];
    slot.fits = w[12] != 0;
    slot.u = w[13];
    slot.v = w[14];
    slot.capacity = w[15] | static_cast<std::uint64_t>(w[16]) << 32;
    return slot;
}

const char* nand_executor::journal_page_fault(const nand_open_journal::setup& words,
                                              std::size_t data_bytes) const {
    const auto& d = description_;
    const program_slot s = slot_from(words);
    const std::uint64_t pad_bits = (1ull << std::min<std::uint32_t>(d.pads_per_bank, 32)) - 1;
    if (s.bank >= d.banks) return "its bank is not on this card";
    if (words[1] > 1) return "its plane flag is neither one plane nor two";
    const unsigned planes = s.two_plane ? 2 : 1;
    for (unsigned plane = 0; plane < planes; ++plane)
        if ((s.rows[plane] >> d.nand_page_bits) >= (2ull << d.nand_row_bits))
            return "its row is outside this card's array";
    if (s.data_mask & ~pad_bits) return "its data pads are not on this card";
    if (s.parity_pad < 32 && (s.good_mask[0] & bit(s.parity_pad)) &&
        s.parity_pad >= d.pads_per_bank)
        return "its parity pad is not on this card";
    if (s.u == 0 || s.v == 0 || s.v > s.u || s.u > page_bytes_raw())
        return "its ECC sectors do not fit this card's pad pages";
    if (!s.two_plane && s.plane_sectors[1] != 0)
        return "it lays sectors out on a second plane it does not have";
    const std::uint64_t sectors = std::uint64_t{s.plane_sectors[0]} + s.plane_sectors[1];
    if (s.capacity != sectors * s.v) return "its size does not match its sectors";
    // Whether the sectors fit the pad pages, as the set-up worked it out.
    const std::uint64_t r = static_cast<std::uint64_t>(std::popcount(s.data_mask));
    const std::uint64_t page_rows = page_bytes_raw() / s.u;
    bool fits = true;
    for (unsigned plane = 0; plane < planes; ++plane)
        if (s.plane_sectors[plane] && (r == 0 || (s.plane_sectors[plane] + r - 1) / r > page_rows))
            fits = false;
    if (fits != s.fits) return "its layout does not match this card's pad pages";
    if (data_bytes > s.capacity) return "it holds more data than its page takes";
    return nullptr;
}

void nand_executor::program_left_open() {
    if (!journal_) return;
    std::vector<std::uint8_t> owner;
    auto pages = journal_->pages_left_open(&owner);
    // Nothing is programmed unless all of it can be: a journal is one
    // card's, so one page that is not this card's says the rest is not
    // either.
    std::string fault;
    if (!owner.empty() && owner != journal_identity(description_))
        fault = "it belongs to a card of " + identity_text(owner) + ", this card has " +
                identity_text(journal_identity(description_));
    std::vector<program_slot> slots;
    for (auto& page : pages) {
        if (!fault.empty()) break;
        if (const char* why = journal_page_fault(page.words, page.data.size())) {
            fault = "open page " + std::to_string(page.id) + ": " + why;
            break;
        }
        program_slot slot = slot_from(page.words);
        slot.data = std::move(page.data);
        slots.push_back(std::move(slot));
    }
    if (!fault.empty()) {
        int rc = journal_->set_aside();
        card_log(description_, "open-page journal refused, no page of it programmed: " + fault +
                                   (rc == 0 ? "; kept as nand.open.refused"
                                            : "; it could not be kept aside (error " +
                                                  std::to_string(-rc) + ")"));
        return;
    }
    for (const auto& slot : slots) {
        std::uint32_t failures[15] = {};
        program_pages(slot, true, failures);  // nobody is told: the host that asked is gone
    }
    journal_->clear();
}

}  // namespace qvo::card
