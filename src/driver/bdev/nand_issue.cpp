#include "driver/bdev/nand_issue.h"

#include <cerrno>
#include <new>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_issue_ops.h"
#include "driver/bdev/nand_request_pool.h"
#include "driver/bdev/queue_credit.h"
#include "driver/bdev/request_issue.h"
#include "driver/ctrl/channel_threads.h"
#include "driver/ctrl/ctrl_params.h"
#include "driver/ctrl/intr_ring.h"
#include "driver/ctrl/nand_cmd.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

namespace {

std::mutex& creation_lock()
{
    static std::mutex lock;
    return lock;
}

// Queues the program set-up of a newly opened page.
void page_setup(nand_dev* nd, const flush_record& r)
{
    leb_state* l = leb_get(nd, r.block);
    if (!l || !nd->cmd.queue.owner)
        return;
    nand_cmd_bank banks[leb_max_banks];
    for (unsigned b = 0; b < leb_max_banks; ++b) {
        const leb_bank_layout& bl = l->bank_layouts[b];
        banks[b] = {bl.mask, bl.use_mask, bl.use_pads, bl.parity_pad, {bl.plane0_bytes, bl.plane1_bytes}};
    }
    nand_cmd_block block;
    block.number = r.block;
    block.banks = banks;
    block.media_state = &l->media_state;
    nand_program_commands(nd, block, r.page, r.priority != 0);
}

void queue_entry(nand_dev* nd, std::uint32_t value, std::uint32_t reg)
{
    if (nd->cmd.queue.owner)
        hw_cmd_append(&nd->cmd.queue, value, reg);
}

// The empty-window wait: the card's page reports arrive on the rings, which
// nobody else may be draining (the channel's threads stop first).
void issue_pass(nand_dev* nd)
{
    intr_ring_poll_all(nd);
    channel_issue_pending(nd, false);
}

bool in_flight(nand_dev* nd)
{
    nand_issue* is = nand_issue_find(nd);
    return is && inflight_count(&is->inflight) > 0;
}

// The requests whose data went into a page that failed to program take
// the failure when they asked to (erases and flagged page programs).
bool page_failed(nand_dev* nd, const flush_record& r)
{
    nand_issue* is = nand_issue_find(nd);
    if (!is)
        return false;
    inflight_table* t = &is->inflight;
    std::lock_guard lock(t->lock);
    for (unsigned i = t->consumer; i != t->producer; i = (i + 1) % t->ring.size()) {
        request_track* track = inflight_track(t, t->ring[i]);
        if (!track || !track->req)
            continue;
        bool holds = r.seq - track->flush_first > 0 && r.seq - track->flush_last <= 0;
        nand_request* req = track->req;
        bool takes = req->op == NAND_OP_ERASE || (req->op == NAND_OP_PAGE_PROGRAM && (req->flags & NAND_REQ_FLUSH_WAIT));
        if (holds && takes) {
            int none = 0;
            track->status.compare_exchange_strong(none, -EIO);
            if (req->op == NAND_OP_ERASE && req->params.erase.result) {
                auto* words = static_cast<std::uint32_t*>(req->params.erase.result);
                for (int k = 0; k < 15; ++k)
                    words[k] |= r.status[k];
            }
        }
    }
    return t->consumer != t->producer;
}

const flush_ops& window_ops()
{
    static const flush_ops ops{
        .locate = nand_issue_locate,
        .page_setup = page_setup,
        .queue_entry = queue_entry,
        .release_waiters = request_release_flush_waiters,
        .wake_worker = channel_wake_worker,
        .issue_pass = issue_pass,
        .page_failed = page_failed,
        .requests_in_flight = in_flight,
    };
    return ops;
}

unsigned max_tag(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    if (b && b->pool && b->pool->max_requests)
        return b->pool->max_requests;
    std::uint32_t configured = ctrl_params_current().max_requests;
    return configured ? configured : 5000;
}

}  // namespace

void nand_issue_release::operator()(nand_issue* i) const { delete i; }

nand_issue* nand_issue_find(nand_dev* nd) { return nd->issue_published.load(std::memory_order_acquire); }

nand_issue* nand_issue_of(nand_dev* nd)
{
    if (nand_issue* is = nand_issue_find(nd))
        return is;
    std::lock_guard lock(creation_lock());
    if (nd->issue)
        return nd->issue.get();
    auto* is = new (std::nothrow) nand_issue;
    if (!is)
        return nullptr;
    is->nd = nd;
    nand_bdev* b = nand_bdev_of(nd);
    unsigned banks = b && b->geo.banks ? b->geo.banks : (nd->banks ? nd->banks : 1);
    flush_window_reset(&is->flush, banks, &window_ops());
    unsigned tags = max_tag(nd);
    inflight_reset(&is->inflight, tags, tags + 1);
    is->flush_unit = b && b->geo.page_size ? b->geo.page_size : (nd->page_data_bytes ? nd->page_data_bytes : 4096);
    is->write_target = is->read_target = static_cast<std::uint8_t>(nd->primary_ring);
    {
        std::lock_guard cmd(nd->command_lock);
        ctrl_queue_credit_reset(is, nd->command_producer);
    }
    nd->issue.reset(is);
    nd->issue_published.store(is, std::memory_order_release);
    return is;
}

}  // namespace qvo::driver
