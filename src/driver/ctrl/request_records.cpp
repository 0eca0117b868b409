// The ring drain's records that concern requests in flight and the pages
// of the in-flight window (formats in request_issue.h): each finds its
// request by tag in the in-flight table, counts it down or marks it failed,
// and tells the drain whether the service pass must collect.
//
// Thread safety: called by the ring drain on any thread; the track fields
// they change are atomics, the window and the table take their own locks.
#include <algorithm>
#include <cstring>

#include "driver/bdev/nand_request.h"
#include "driver/ctrl/nand_issue.h"
#include "driver/ctrl/request_issue.h"

namespace qvo::driver {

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
    t->status.compare_exchange_strong(none, -1024);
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
    int none = 0;
    t->status.compare_exchange_strong(none, -5);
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
