// Preparation, issue streams and in-order completion on the small device,
// record by record.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "driver/bdev/hcq.h"
#include "driver/bdev/nand_issue_ops.h"
#include "driver/ctrl/channel_threads.h"
#include "driver/ctrl/channel_work.h"
#include "issue_unit_fixture.h"

namespace qvo::driver::test {
namespace {

using preparation = issue_unit;
using issue_stream = issue_unit;

constexpr std::uint32_t page_data = 16384;  // a bank page of the small device

TEST_F(preparation, a_read_past_the_last_bank_page_fails_the_whole_chain)
{
    std::vector<std::uint8_t> buffer(2 * page_data);
    nand_request* head = nullptr;
    nand_request* first = nand_request_alloc_linked(nd(), &head);
    nand_request* second = nand_request_alloc_linked(nd(), &head);
    for (nand_request* r : {first, second}) {
        r->op = NAND_OP_READ;
        r->data_kind = NAND_DATA_ZEROS;
        r->params.read.length = 8;
    }
    // The second reads from the block's last bank page on into nothing.
    second->data_kind = NAND_DATA_RAW;
    second->params.read.erase_block = 2;
    second->params.read.offset = leb_page_offset(nd(), 2, 7) + 8;
    second->params.read.length = page_data;
    EXPECT_EQ(nand_request_chain_prepare(head), -22);
    for (nand_request* r : {first, second}) {
        EXPECT_TRUE(r->flags & NAND_REQ_FAILED);
        EXPECT_EQ(r->status, -22);
    }
    EXPECT_EQ(head->chain_error, -22);
    EXPECT_TRUE(logged("zdv0:0: request read"));
}

TEST_F(preparation, each_op_gets_its_target_credits_and_length)
{
    std::vector<std::uint8_t> data(page_data);
    nand_request* zeros = take();
    zeros->op = NAND_OP_READ;
    zeros->data_kind = NAND_DATA_ZEROS;
    zeros->params.read.length = 4096;
    ASSERT_EQ(nand_request_dispatch(zeros), 0);
    EXPECT_EQ(zeros->issue.length_moved, 0u);
    EXPECT_EQ(zeros->issue.issue_per_request, 1);

    // A whole bank page: one credit for reaching a record's size, one for
    // the record, one spare.
    nand_request* whole = program(1, 0, data.data(), page_data);
    ASSERT_EQ(nand_request_dispatch(whole), 0);
    EXPECT_EQ(whole->issue.credits_needed, 3u);
    EXPECT_TRUE(whole->flags & NAND_REQ_DMA_WRITE);
    nand_request* part = program(1, 1, data.data(), 4096);
    ASSERT_EQ(nand_request_dispatch(part), 0);
    EXPECT_EQ(part->issue.credits_needed, 2u);

    nand_request* erase = take();
    erase->op = NAND_OP_ERASE;
    erase->params.erase.erase_block = 3;
    ASSERT_EQ(nand_request_dispatch(erase), 0);
    EXPECT_EQ(erase->issue.length_moved, leb_capacity_cached(nd(), 3));
    EXPECT_GT(erase->issue.length_moved, 0u);

    nand_request* barrier = take();
    barrier->op = NAND_OP_BARRIER;
    ASSERT_EQ(nand_request_dispatch(barrier), 0);
    EXPECT_EQ(barrier->issue.credits_needed, 0u);
}

TEST_F(preparation, refusals_name_the_op_and_why)
{
    struct row {
        int op;
        int result;
        const char* text;
    };
    const row rows[] = {
        {NAND_OP_UNINITIALIZED, -22, "request uninitialized"},
        {NAND_OP_APPEND, -22, "request append"},  // no append point named nor opened
        {NAND_OP_SAMPLE_PADS, -95, "unsupported -95"},
    };
    for (const row& r : rows) {
        nand_request* req = take();
        req->op = r.op;
        EXPECT_EQ(nand_request_dispatch(req), r.result) << r.op;
        EXPECT_TRUE(logged(r.text)) << r.text;
    }
    nand_request* failed = take();
    failed->op = NAND_OP_BARRIER;
    nd()->channel_state = channel_state_failed;
    EXPECT_EQ(nand_request_dispatch(failed), -5);
}

TEST_F(preparation, a_binary_command_with_eight_data_entries_is_refused)
{
    std::uint8_t entries[9 * 12] = {};
    for (int i = 0; i < 8; ++i)
        entries[i * 12 + 8] = 1;
    nand_request* req = take();
    req->op = NAND_OP_BINARY_COMMAND;
    req->params.binary = {9, entries};
    req->issue.bin_first = -1;
    EXPECT_EQ(nand_request_dispatch(req), 1);
    EXPECT_TRUE(logged("zdv0:0: Invalid binary command size."));
}

TEST_F(preparation, a_binary_command_list_is_walked_and_stamped_with_the_tag)
{
    std::uint8_t entries[3 * 12] = {};
    std::int32_t next[3] = {2, -1, 1};  // 0 -> 2 -> 1, through the value words
    const std::uint32_t register_word = 0x809C;
    for (int i = 0; i < 3; ++i)
        std::memcpy(entries + i * 12, &next[i], 4);
    for (int i = 0; i < 3; ++i)
        std::memcpy(entries + i * 12 + 4, &register_word, 4);
    nand_request* req = take();
    req->op = NAND_OP_BINARY_COMMAND;
    req->params.binary = {3, entries};
    req->issue.bin_first = 0;
    req->issue.bin_expected = 3;
    ASSERT_EQ(nand_request_dispatch(req), 0);
    for (int i = 0; i < 3; ++i) {
        std::int32_t word;
        std::memcpy(&word, entries + i * 12, 4);
        EXPECT_EQ(word, req->tag);
        std::uint32_t reg;
        std::memcpy(&reg, entries + i * 12 + 4, 4);
        EXPECT_EQ(reg, register_word) << "the register word is left as built";
    }
    EXPECT_EQ(req->issue.bin_first, -1);
    req->issue.bin_first = 0;
    req->issue.bin_expected = 2;  // the list is longer than expected
    std::memcpy(entries, &next[0], 4);
    std::memcpy(entries + 24, &next[2], 4);
    EXPECT_EQ(nand_request_dispatch(req), -22);
}

TEST_F(preparation, unaligned_or_odd_sized_reads_never_reach_the_queue)
{
    std::uint8_t buffer[64];
    EXPECT_EQ(nand_read_media(nd(), 3, 4, buffer, 16, 0, nullptr, nullptr), -22);
    EXPECT_TRUE(logged("zdv0:0: unaligned read: 3:4"));
    EXPECT_TRUE(logged("zdv0:0: Internal software error."));
    EXPECT_EQ(nand_read_media(nd(), 3, 8, buffer, 12, 0, nullptr, nullptr), -22);
    EXPECT_TRUE(logged("zdv0:0: invalid size: 12"));
    EXPECT_EQ(nand_check_read(nd(), 3, 2, 16), -22);
    EXPECT_EQ(nand_queues_of(nd())->queued.load(), 0);
}

TEST(sgl_map_buffer, a_new_list_has_one_entry_per_page_touched)
{
    alignas(4096) static std::uint8_t memory[4 * 4096];
    kqvo_sgl* list = nullptr;
    ASSERT_EQ(kqvo_sgl_map_buffer(&list, memory + 100, 8192), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->max_entries, 3u);
    EXPECT_EQ(list->used, 3u);
    EXPECT_EQ(list->total_bytes, 8192u);
    kqvo_sgl_destroy(list);
    kqvo_sgl* none = nullptr;
    EXPECT_EQ(kqvo_sgl_map_buffer(&none, nullptr, 64), -14);  // the null page has no bus address
    EXPECT_EQ(none, nullptr);
}

TEST_F(issue_stream, a_page_program_opens_the_page_moves_its_data_and_completes_the_page)
{
    std::vector<std::uint8_t> data(page_data);
    nand_request* r = program(1, 2, data.data(), page_data);
    auto e = issue(r);
    long doorbell = find(e, ncr_program_doorbell);
    long first_data = find(e, hcq_write_descriptor_reg);
    long dma = find(e, hcq_write_dma_length_reg);
    long complete = find_last(e, flush_page_complete_register);
    ASSERT_GE(doorbell, 0);
    EXPECT_LT(doorbell, first_data);
    EXPECT_LT(first_data, dma);
    EXPECT_EQ(complete, static_cast<long>(e.size()) - 1);
    EXPECT_EQ(e[complete].first, flush_page_complete_value);
    EXPECT_EQ(e[first_data].first, hcq_transfer_descriptor(hcq_host, 4, 4096));
    EXPECT_EQ(e[doorbell].first >> 28, 0u);  // page 2 lies in bank 0
    EXPECT_TRUE(r->flags & NAND_REQ_ISSUED);
    // The new entries were announced to the controller.
    ASSERT_FALSE(register_writes.empty());
    EXPECT_EQ(register_writes.back().second, nd()->command_producer);
    EXPECT_EQ(leb_get(nd(), 1)->media_state, leb_partial_writeable);
}

TEST_F(issue_stream, a_read_reads_its_bank_page_and_delivers_only_the_range)
{
    std::vector<std::uint8_t> data(2048);
    nand_request* r = read(1, 1024, data.data(), 2048);
    auto e = issue(r);
    long doorbell = find(e, ncr_doorbell);
    long tag = find(e, ncr_tag_word);
    long deliver = find(e, hcq_read_descriptor_reg);
    long dma = find(e, hcq_read_dma_length_reg);
    long end = find_last(e, ncr_command_end);
    ASSERT_GE(doorbell, 0);
    EXPECT_LT(doorbell, tag);
    EXPECT_LT(tag, deliver);
    EXPECT_LT(deliver, dma);
    EXPECT_LT(dma, end);
    EXPECT_EQ(count(e, hcq_read_descriptor_reg), 1);  // aligned: nothing skipped
    EXPECT_EQ(e[deliver].first, hcq_transfer_descriptor(hcq_host, 1, 2048) | hcq_last_descriptor);
    EXPECT_EQ(e[dma].first, 2048u);
}

TEST_F(issue_stream, an_unaligned_read_skips_to_the_range_and_past_it)
{
    std::vector<std::uint8_t> data(512);
    nand_request* r = read(1, 1024 + 256, data.data(), 512);
    auto e = issue(r);
    std::vector<std::uint32_t> modes;
    for (const entry& x : e)
        if (x.second == hcq_read_descriptor_reg)
            modes.push_back(x.first & 7);
    // One vstripe (1024 bytes) read: 256 skipped, 512 delivered, 256 skipped.
    EXPECT_EQ(modes, (std::vector<std::uint32_t>{hcq_skip, hcq_host, hcq_skip}));
}

TEST_F(issue_stream, completions_arriving_out_of_order_finish_the_reads_in_issue_order)
{
    static std::vector<nand_request*> finished;
    finished.clear();
    std::vector<std::uint8_t> a(1024), b(1024);
    nand_request* first = read(1, 0, a.data(), 1024);
    nand_request* second = read(1, 1024, b.data(), 1024);
    for (nand_request* r : {first, second})
        r->callback = [](nand_request* req, std::uint64_t, std::uint32_t, void*) { finished.push_back(req); };
    issue(first);
    issue(second);
    std::uint16_t first_tag = first->tag, second_tag = second->tag;
    EXPECT_EQ(request_record_short(nd(), record_short_completion | std::uint32_t{second_tag} << 17), 5);
    EXPECT_FALSE(request_complete_pass(nd()));
    EXPECT_TRUE(finished.empty());
    EXPECT_EQ(requests_pending(nd()), 2);
    EXPECT_EQ(request_record_short(nd(), record_short_completion | std::uint32_t{first_tag} << 17), 5);
    EXPECT_TRUE(request_complete_pass(nd()));
    EXPECT_EQ(finished, (std::vector<nand_request*>{first, second}));
    EXPECT_EQ(requests_pending(nd()), 0);
    // A record for a request no longer in flight is dropped.
    EXPECT_EQ(request_record_short(nd(), record_short_completion | std::uint32_t{first_tag} << 17), 1);
}

TEST_F(issue_stream, a_program_that_waits_for_its_flush_completes_once_the_card_reports_the_page)
{
    std::vector<std::uint8_t> data(4096);
    nand_request* r = program(1, 0, data.data(), 4096, 0x1000000 | NAND_REQ_FLUSH_WAIT);
    r->flags |= NAND_REQ_SYNC | NAND_REQ_SYNC_DONE;
    veltra_ioctx* ctx = r->ioctx;
    auto e = issue(r);
    EXPECT_EQ(find(e, flush_page_complete_register), -1);  // the page is not full yet
    EXPECT_TRUE(nd()->channel_flags.load() & 0x80000);    // the worker is asked to flush
    EXPECT_FALSE(request_complete_pass(nd()));
    // The worker pads the page to its end and completes it.
    unsigned from = nd()->command_producer;
    request_write_close(nd());
    auto pad = entries(from);
    ASSERT_GE(find(pad, hcq_write_descriptor_reg), 0);
    EXPECT_EQ(pad[find(pad, hcq_write_descriptor_reg)].first & 7, hcq_fill);
    EXPECT_EQ(pad.back(), entry(flush_page_complete_value, flush_page_complete_register));
    EXPECT_FALSE(request_complete_pass(nd()));
    // The card reports bank 0's first page programmed.
    EXPECT_EQ(request_record_programmed(nd(), 0, 1, nullptr), 5);
    EXPECT_TRUE(request_complete_pass(nd()));
    EXPECT_TRUE(ctx->completion_flags & VELTRA_IOCTX_DONE);
    EXPECT_EQ(r->status, 0);
    nand_request_free(r);
}

TEST_F(issue_stream, a_failed_program_report_fails_the_waiting_program)
{
    std::vector<std::uint8_t> data(page_data);
    nand_request* r = program(1, 0, data.data(), page_data, 0x1000000 | NAND_REQ_FLUSH_WAIT);
    r->flags |= NAND_REQ_SYNC | NAND_REQ_SYNC_DONE;
    issue(r);
    std::uint32_t map[15] = {0x4};
    EXPECT_EQ(request_record_program_failed(nd(), 0, 1, map), 1);
    request_record_programmed(nd(), 0, 1, nullptr);
    EXPECT_TRUE(request_complete_pass(nd()));
    EXPECT_EQ(r->status, -5);
    EXPECT_TRUE(r->flags & NAND_REQ_FAILED);
    nand_request_free(r);
}

TEST_F(issue_stream, a_failed_chain_completes_from_the_fail_queue_without_the_hardware)
{
    nand_request* r = take();
    r->op = NAND_OP_SAMPLE_PADS;  // not carried here: preparation refuses it
    r->flags |= NAND_REQ_SYNC | NAND_REQ_SYNC_DONE;
    veltra_ioctx* ctx = r->ioctx;
    unsigned before = nd()->command_producer;
    EXPECT_EQ(nand_request_submit(r), -95);
    EXPECT_TRUE(request_complete_pass(nd()));
    EXPECT_TRUE(ctx->completion_flags & VELTRA_IOCTX_DONE);
    EXPECT_EQ(r->status, -95);
    EXPECT_EQ(nd()->command_producer, before);
    nand_request_free(r);
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

TEST_F(issue_stream, a_read_of_a_page_not_yet_programmed_waits_for_its_flush)
{
    std::vector<std::uint8_t> data(4096, 0x5A);
    nand_request* write = program(1, 0, data.data(), 4096);  // half a page: stays open
    issue(write);
    EXPECT_EQ(find(entries(), flush_page_complete_register), -1);

    std::vector<std::uint8_t> back(1024);
    nand_request* r = read(1, 1024, back.data(), 1024);
    unsigned before = nd()->command_producer;
    ASSERT_EQ(nand_request_submit(r), 0);  // runs an issue pass
    // The read waited; the open page was padded and completed for it.
    auto e = entries(before);
    long complete = find(e, flush_page_complete_register);
    ASSERT_GE(complete, 0);
    EXPECT_EQ(find(e, ncr_doorbell), -1);
    // The next pass issues the read, behind the page's completion.
    channel_service_pass(nd(), false);
    e = entries(before);
    long doorbell = find(e, ncr_doorbell);
    ASSERT_GE(doorbell, 0);
    EXPECT_GT(doorbell, complete);
    EXPECT_TRUE(r->flags & NAND_REQ_IN_FLIGHT);
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

TEST_F(issue_stream, a_failed_channel_gathers_and_fails_every_outstanding_request)
{
    std::vector<std::uint8_t> a(1024), b(1024);
    nand_request* issued = read(1, 0, a.data(), 1024);
    issued->flags |= NAND_REQ_SYNC | NAND_REQ_SYNC_DONE;
    issue(issued);
    nand_request* queued = read(1, 1024, b.data(), 1024);
    queued->flags |= NAND_REQ_SYNC | NAND_REQ_SYNC_DONE;
    ASSERT_EQ(nand_request_chain_check(queued), 0);
    ASSERT_EQ(nand_request_chain_prepare(queued), 0);
    nand_queue_set* s = nand_queues_of(nd());
    s->queue_lock.acquire();
    nand_request_enqueue(nd(), queued, true);
    s->queue_lock.release();

    const channel_work& work = channel_work_current();
    std::vector<nand_request*> outstanding;
    work.gather_outstanding(nd(), &outstanding);
    EXPECT_EQ(outstanding, (std::vector<nand_request*>{issued, queued}));
    EXPECT_EQ(s->queued.load(), 0);
    for (nand_request* r : outstanding)
        EXPECT_TRUE(work.fail_to_retire(nd(), r));
    EXPECT_TRUE(work.complete_pass(nd()));
    for (nand_request* r : {issued, queued}) {
        EXPECT_EQ(r->status, -5);
        EXPECT_TRUE(r->ioctx->completion_flags & VELTRA_IOCTX_DONE);
        nand_request_free(r);
    }
    EXPECT_EQ(requests_pending(nd()), 0);
    // A late completion of the gathered read finds nothing in flight.
    EXPECT_EQ(request_record_short(nd(), record_short_completion | 1u << 17), 1);
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

TEST_F(issue_stream, held_completions_are_retired_in_arrival_order_when_the_last_hold_goes)
{
    static std::vector<nand_request*> finished;
    finished.clear();
    nand_request* reqs[3];
    for (nand_request*& r : reqs) {
        r = take();
        r->op = NAND_OP_BARRIER;
        r->chain_head = r;
        r->issue.outstanding = 1;
        r->callback = [](nand_request* req, std::uint64_t, std::uint32_t, void*) { finished.push_back(req); };
    }
    request_hold(nd());
    request_hold(nd());
    nand_hw_request_complete_or_hold(nd(), reqs[2]);
    nand_hw_request_complete_or_hold(nd(), reqs[0]);
    request_hold_release(nd());
    EXPECT_TRUE(finished.empty());  // one hold is left
    nand_hw_request_complete_or_hold(nd(), reqs[1]);
    request_hold_release(nd());
    EXPECT_EQ(finished, (std::vector<nand_request*>{reqs[2], reqs[0], reqs[1]}));
    // Without a hold a completion retires at once.
    nand_request* now = take();
    now->op = NAND_OP_BARRIER;
    now->issue.outstanding = 1;
    now->callback = reqs[0]->callback;
    nand_hw_request_complete_or_hold(nd(), now);
    EXPECT_EQ(finished.back(), now);
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

TEST_F(issue_stream, an_erase_finishes_once_every_bank_reports_its_doorbells_run)
{
    nand_request* r = take();
    r->op = NAND_OP_ERASE;
    r->params.erase.erase_block = 4;
    r->flags |= NAND_REQ_SYNC | NAND_REQ_SYNC_DONE;
    auto e = issue(r);
    EXPECT_EQ(count(e, ncr_doorbell), 2);  // one per bank
    std::uint32_t bank0 = nd()->cmd.queue.issue_count[0], bank1 = nd()->cmd.queue.issue_count[1];
    EXPECT_EQ(leb_get(nd(), 4)->media_state, leb_erased_partial);
    nd()->config.bank_done[0] = bank0;
    EXPECT_FALSE(request_complete_pass(nd()));  // bank 1 has not reported
    nd()->config.bank_done[1] = bank1 - 1;
    EXPECT_FALSE(request_complete_pass(nd()));
    nd()->config.bank_done[1] = bank1;
    EXPECT_TRUE(request_complete_pass(nd()));
    EXPECT_EQ(r->status, 0);
    EXPECT_TRUE(r->ioctx->completion_flags & VELTRA_IOCTX_DONE);
    nand_request_free(r);
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

TEST_F(issue_stream, a_probe_read_skips_all_but_its_last_eight_bytes)
{
    nand_request* r = take();
    r->op = NAND_OP_READ;
    r->data_kind = NAND_DATA_CHECK_READ;
    r->params.read.erase_block = 1;
    r->params.read.offset = 0;
    r->params.read.length = 4096;
    r->params.read.media_bytes = 4096;
    ASSERT_EQ(kqvo_sgl_map_buffer(&r->sgl, r->inline_buf, 8), 0);
    auto e = issue(r);
    std::uint32_t skipped_before = 0, delivered = 0;
    for (const entry& x : e) {
        if (x.second != hcq_read_descriptor_reg)
            continue;
        std::uint32_t bytes = (x.first >> 3 & 0x7FFF) * (x.first >> 18 & 0x3FF) * 8;
        if ((x.first & 7) == hcq_skip && delivered == 0)
            skipped_before += bytes;
        else if ((x.first & 7) == hcq_host)
            delivered += bytes;
    }
    EXPECT_EQ(skipped_before, 4088u);
    EXPECT_EQ(delivered, 8u);
    EXPECT_EQ(e[find(e, hcq_read_dma_length_reg)].first, 8u);
}

}  // namespace
}  // namespace qvo::driver::test
