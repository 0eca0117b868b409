// The ring drain's records that concern requests in flight and the pages
// of the in-flight window (formats in request_issue.h): each finds its
// request by tag in the in-flight table, counts it down or marks it failed,
// and tells the drain whether the service pass must collect.
//
// Thread safety: called by the ring drain on any thread; the track fields
// they change are atomics, the window and the table take their own locks.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_issue.h"
#include "driver/bdev/nand_request.h"
#include "driver/bdev/request_issue.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/port/kqvo_errno.h"

namespace qvo::driver {

namespace {

// Position of the `n`-th set bit of `mask` (n from 0); -1 when there is none.
std::int32_t nth_pad(std::uint32_t mask, std::uint32_t n)
{
    for (std::int32_t p = 0; p < 32; ++p)
        if ((mask >> p & 1) && n-- == 0)
            return p;
    return -1;
}

// Fills the read's error report from one uncorrectable sector: sector
// `sector` of the command whose transfer record is `record`. The record
// holds the media address the command started at (moved back to the start
// of the row when the command rebuilds a pad from parity), so the sector's
// pad follows from the bank's data pads, which the card reads round-robin
// from the starting sector's pad on. The first report of an attempt names
// the location and the pad; a second pad of the same bank, or a failure of
// the pad being rebuilt (another pad of its row failed with it), is more
// than parity can rebuild.
void attribute_uncorrectable(nand_dev* nd, request_track* t, unsigned record, std::uint32_t sector)
{
    nand_request* req = t->req;
    nand_issue_state& s = req->issue;
    const nand_cmd_geometry& g = nd->cmd.geo;
    if (record >= t->cmd.record_count || record >= nand_xfer_max || g.ecc_sector_bytes == 0)
        return;
    const std::uint64_t m = t->cmd.records[record].media_address;
    const std::uint16_t block = static_cast<std::uint16_t>(m & 0xFFFF);
    const unsigned bank = static_cast<unsigned>((m >> 16 & 0xFFFF) % (g.banks ? g.banks : 1));
    leb_state* l = leb_get(nd, block);
    if (!l || bank >= leb_max_banks)
        return;
    const leb_bank_layout& layout = l->bank_layouts[bank];
    const bool has_parity = g.parity_pads != 0 && layout.parity_pad < 32;
    const std::uint32_t data_pads = layout.mask & ~(has_parity ? 1u << layout.parity_pad : 0u);
    const unsigned r = static_cast<unsigned>(std::popcount(data_pads));
    if (r == 0)
        return;
    const std::uint32_t start = static_cast<std::uint32_t>(m >> 32) / g.ecc_sector_bytes;
    const std::int32_t pad = nth_pad(data_pads, (start % r + sector) % r);
    const bool rebuilt = (t->cmd.flags & nrf_rebuild) && t->cmd.skipped_pad[bank] == pad;
    const std::uint32_t bank_bit = 1u << bank;

    if ((s.uncorrectable_banks | s.parity_fixable_banks) == 0) {
        // The earliest failure of this attempt.
        if (nand_stats* stats = nand_stats_of(nd))
            stats->ecc_errors.fetch_add(1);
        s.media_location = block | static_cast<std::uint64_t>(bank) << 16;
        s.failing_pad = static_cast<std::uint32_t>(pad);
        s.failing_position = sector;
        std::uint64_t ahead = 0;
        for (unsigned i = 0; i < record; ++i)
            ahead += static_cast<std::uint64_t>(t->cmd.records[i].codewords) * g.codeword_data_bytes;
        ahead += static_cast<std::uint64_t>(sector) * g.ecc_sector_data_bytes;
        s.good_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(ahead, 0xFFFFFFFF));
    }
    const bool same_bank = (s.media_location >> 16 & 0xFFFF) == bank && (s.media_location & 0xFFFF) == block;
    if (rebuilt || (same_bank && s.failing_pad != static_cast<std::uint32_t>(pad)))
        s.multi_pad = 1;
    if (!has_parity || (same_bank && s.multi_pad)) {
        s.uncorrectable_banks |= bank_bit;
        s.parity_fixable_banks &= ~bank_bit;
    } else if (!(s.uncorrectable_banks & bank_bit)) {
        s.parity_fixable_banks |= bank_bit;
    }
}

}  // namespace

int request_record_short(nand_dev* nd, std::uint32_t header)
{
    nand_issue* is = nand_issue_find(nd);
    if (!is)
        return 1;
    return inflight_record_complete(&is->inflight, header >> 17, 0, 0) ? 5 : 1;
}

int request_record_detailed(nand_dev* nd, const std::uint32_t* payload, unsigned pads)
{
    nand_issue* is = nand_issue_find(nd);
    if (!is)
        return 1;
    unsigned tag = (payload[0] >> 9) & 0x7FFF;
    request_track* t = inflight_track(&is->inflight, tag);
    if (!t || !t->issued)
        return 1;  // names no request in flight: dropped
    for (unsigned p = 0; p < pads && p < 32; ++p) {
        std::uint32_t pair = payload[2 + p];
        std::uint64_t first = pair & 0xFFFF, second = pair >> 16;
        std::uint64_t sum = t->pad_counts[p][0] + first + second;
        t->pad_counts[p][0] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFF));
        std::uint64_t firsts = t->pad_counts[p][1] + first;
        t->pad_counts[p][1] = static_cast<std::uint32_t>(std::min<std::uint64_t>(firsts, 0xFFFFFFFF));
    }
    return inflight_record_complete(&is->inflight, tag, 1, 0) ? 5 : 1;
}

int request_record_programmed(nand_dev* nd, unsigned bank, std::uint32_t counter, const std::uint32_t* fail_map)
{
    nand_issue* is = nand_issue_find(nd);
    if (!is)
        return 1;
    if (fail_map)
        flush_record_fail(&is->flush, bank, counter, fail_map);
    flush_retire(nd, &is->flush, bank, counter);
    return inflight_count(&is->inflight) ? 5 : 1;
}

bool request_record_uncorrectable(nand_dev* nd, const std::uint32_t* payload)
{
    nand_issue* is = nand_issue_find(nd);
    if (!is)
        return false;
    request_track* t = inflight_track(&is->inflight, (payload[0] >> 9) & 0x7FFF);
    if (!t || !t->issued || !t->req || t->req->op != NAND_OP_READ)
        return false;
    int none = 0;
    t->status.compare_exchange_strong(none, -KQVO_EUNCORRECTABLEECC);
    attribute_uncorrectable(nd, t, payload[0] & 0x1FF, payload[1]);
    return true;
}

bool request_record_mismatch(nand_dev* nd, const std::uint32_t* payload)
{
    nand_issue* is = nand_issue_find(nd);
    if (!is)
        return false;
    request_track* t = inflight_track(&is->inflight, (payload[0] >> 9) & 0x7FFF);
    if (!t || !t->issued || !t->req || t->req->op != NAND_OP_READ)
        return false;
    ctrl_print(ctrl_info, "%s: magic mismatch read %s expected: %x:%x received: %x:%x\n", nd->name,
               nand_data_kind_name(t->req->data_kind), payload[5], payload[4], payload[3], payload[2]);
    ctrl_print(ctrl_error, "%s: Unexpected media contents - mismatch.\n", nd->name);
    int none = 0;
    t->status.compare_exchange_strong(none, -EIO);
    return true;
}

bool request_record_pads_failed(nand_dev* nd, unsigned tag, const std::uint64_t failed[8])
{
    nand_issue* is = nand_issue_find(nd);
    if (!is)
        return false;
    auto is_erase = [](request_track* r) { return r && r->issued && r->req && r->req->op == NAND_OP_ERASE; };
    request_track* t = inflight_track(&is->inflight, tag);
    if (!is_erase(t)) {
        // Without a queue tag on its doorbell the record names no request:
        // erases run in issue order, so it is the oldest erase in flight.
        t = nullptr;
        inflight_table* table = &is->inflight;
        std::lock_guard lock(table->lock);
        for (unsigned i = table->consumer; i != table->producer && !t; i = (i + 1) % table->ring.size())
            if (request_track* r = inflight_track(table, table->ring[i]); is_erase(r))
                t = r;
    }
    if (!t)
        return false;
    // Pads the block no longer uses were not the erase's: a report of only
    // those changes nothing.
    std::uint64_t own[8];
    std::memcpy(own, failed, sizeof own);
    if (pad_bitmap_filter(nd, t->req->params.erase.erase_block, own)) return true;
    failed = own;
    int none = 0;
    t->status.compare_exchange_strong(none, -EIO);
    if (void* result = t->req->params.erase.result) {
        // 60 bytes: 480 bits as 15 words, ORed in.
        std::uint32_t words[15];
        std::memcpy(words, result, sizeof words);
        for (int k = 0; k < 15; ++k)
            words[k] |= static_cast<std::uint32_t>(failed[k / 2] >> (32 * (k % 2)));
        std::memcpy(result, words, sizeof words);
    }
    return true;
}

int request_record_program_failed(nand_dev* nd, unsigned bank, std::uint32_t counter, const std::uint32_t map[15])
{
    nand_issue* is = nand_issue_find(nd);
    if (is)
        flush_record_fail(&is->flush, bank, counter, map);
    return 1;
}

int request_record_bank_done(nand_dev* nd)
{
    nand_issue* is = nand_issue_find(nd);
    return is && inflight_count(&is->inflight) ? 5 : 1;
}

}  // namespace qvo::driver
