// Reads that would overtake a write: a read of data in a page the card has
// not yet been told to program waits on the flush queue until that page's
// record is completed, and goes back to the issue queues then.
//
// Thread safety: the window's lock, then the flush queue's lock, then the
// queue lock, never nested the other way.
#include <vector>

#include "driver/bdev/flush_window.h"
#include "driver/bdev/nand_issue.h"
#include "driver/bdev/nand_queues.h"
#include "driver/bdev/nand_request.h"
#include "driver/bdev/request_issue.h"

namespace qvo::driver {

namespace {

void link_tail(nand_queue* q, nand_request* req)
{
    nand_queue_link_tail(q, req);
    ++q->count;
    req->flags |= NAND_REQ_QUEUED;
}

}  // namespace

// A read of data that sits in a page the card has not yet been told to
// program would read the erased page: it waits on the flush queue until
// that page's record is completed, and an open page is flushed for it.
bool request_write_hazard(nand_dev* nd, nand_request* req)
{
    nand_issue* is = nand_issue_find(nd);
    if (!is)
        return false;
    if (req->op != NAND_OP_READ || req->data_kind == NAND_DATA_ZEROS)
        return false;
    const nand_op_read& r = req->params.read;
    flush_window* w = &is->flush;
    // Packets take more media bytes than they deliver: their labels count.
    const std::uint64_t span = req->data_kind == NAND_DATA_PACKETS ? r.media_bytes : r.length;
    bool open = false;
    {
        std::lock_guard lock(w->lock);
        std::int32_t i = w->head;
        for (;;) {
            if (i == w->done)
                return false;
            --i;
            const flush_record& rec = w->records[flush_index(i)];
            std::uint64_t end = rec.offset + static_cast<std::uint64_t>(rec.data_bytes);
            if (rec.block == r.erase_block && rec.offset <= r.offset + span && end >= r.offset) {
                req->issue.flush_seq = static_cast<std::uint32_t>(rec.seq);
                open = w->open_mark != w->head && i == w->head - 1;
                break;
            }
        }
    }
    nand_queue_set* s = nand_queues_of(nd);
    if (!s)
        return false;
    s->flush_lock.acquire();
    link_tail(&s->q[nq_flush], req);
    s->flush_lock.release();
    if (open)
        flush_request(nd, w);
    return true;
}


void request_release_flush_waiters(nand_dev* nd, std::int32_t seq)
{
    nand_queue_set* s = nand_queues_of(nd);
    if (!s)
        return;
    std::vector<nand_request*> released;
    s->flush_lock.acquire();
    nand_queue& q = s->q[nq_flush];
    for (nand_link* link = q.list.next; link != &q.list;) {
        nand_link* next = link->next;
        nand_request* req = nand_request_from_queue_link(link);
        if (static_cast<std::int32_t>(req->issue.flush_seq) - seq <= 0) {
            link->prev->next = link->next;
            link->next->prev = link->prev;
            link->next = link->prev = link;
            --q.count;
            req->queue = nullptr;
            req->flags &= ~NAND_REQ_QUEUED;
            released.push_back(req);
        }
        link = next;
    }
    s->flush_lock.release();
    if (released.empty())
        return;
    s->queue_lock.acquire();
    for (nand_request* req : released)
        nand_request_enqueue(nd, req, false);
    s->queue_lock.release();
}


}  // namespace qvo::driver
