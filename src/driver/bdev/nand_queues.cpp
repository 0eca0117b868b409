#include "driver/bdev/nand_queues.h"

#include <cerrno>
#include <new>

#include "driver/bdev/nand_bdev.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

namespace {

struct queue_row {
    const char* name;
    const char* short_name;
};
const queue_row queue_rows[nq_count] = {
    {"High Priority Q", nullptr}, {"Ordered Q", "orq"}, {"Groomer Ordered Q", "gorq"},
    {"Read Q", "rpri"},           {"Groomer Read Q", "grpri"}, {"Flush Q", "rpfr"},
    {"RR Q", "rprr"},             {"Hold Q", "irhq"},   {"Fail Q", nullptr},
};

nand_request* head_of(nand_queue* q)
{
    return q->list.next == &q->list ? nullptr : nand_request_from_queue_link(q->list.next);
}

void unlink(nand_request* req)
{
    nand_link* l = &req->queue_link;
    l->prev->next = l->next;
    l->next->prev = l->prev;
    l->next = l->prev = l;
    req->queue = nullptr;
}

bool is_chain_tail(nand_request* req)
{
    nand_request* head = req->chain_head ? req->chain_head : req;
    return nand_request_chain_next(req) == head;
}

// REQUIRES: throttle lock not held. True when groomer work must wait.
bool throttle(nand_queue_set* s, std::uint64_t pace)
{
    s->throttle_lock.acquire();
    const std::int32_t n = s->in_flight.load();
    const std::uint64_t bytes = static_cast<std::uint64_t>(s->inflight_bytes[0]) + s->inflight_bytes[1];
    bool hold;
    if (pace > 1200)
        hold = (n > 1 && bytes > 400000) || (n > 2 && bytes > 200000) || (n > 3 && bytes > 100000) || n > 10;
    else
        hold = n > 0 && s->throttle_counter < 4;
    if (hold) {
        ++s->throttle_counter;
        s->throttled = 1;
    }
    s->throttle_lock.release();
    return hold;
}

}  // namespace

int nand_queues_init(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd, true);
    if (!b)
        return -ENOMEM;
    if (b->queues)
        return 0;
    auto* s = new (std::nothrow) nand_queue_set;
    if (!s)
        return -ENOMEM;
    for (unsigned i = 0; i < nq_count; ++i) {
        nand_queue& q = s->q[i];
        q.lock = i == nq_flush ? &s->flush_lock : i == nq_read_retry ? &s->retry_lock : &s->queue_lock;
        q.name = queue_rows[i].name;
        q.short_name = queue_rows[i].short_name;
        q.count = 0;
        q.list.next = q.list.prev = &q.list;
    }
    b->queues = s;
    return 0;
}

void nand_queues_fini(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || !b->queues)
        return;
    delete b->queues;
    b->queues = nullptr;
}

nand_queue_set* nand_queues_of(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    return b ? b->queues : nullptr;
}

std::int32_t nand_request_enqueue(nand_dev* nd, nand_request* head, bool whole_chain)
{
    nand_queue_set* s = nand_queues_of(nd);
    const std::int32_t before = s->queued.load();
    if (head->flags & NAND_REQ_FAILED) {
        nand_request* req = head;
        do {
            req->flags |= NAND_REQ_IN_FLIGHT | NAND_REQ_QUEUED;
            s->in_flight.fetch_add(1);
            nand_queue_link_tail(&s->q[nq_fail], req);
            ++s->q[nq_fail].count;
            req = nand_request_chain_next(req);
        } while (req != head);
        nd->channel_flags.fetch_or(nq_flag_needs_completion);
        return before;
    }
    std::int32_t placed = 0;
    bool was_empty = false;
    if (head->issue.issue_per_request) {
        nand_request* req = head;
        do {
            nand_queue* q = &s->q[(req->flags & NAND_REQ_GROOMER) ? nq_groomer_read : nq_read];
            was_empty = was_empty || q->list.next == &q->list;
            req->flags |= NAND_REQ_QUEUED;
            if (req->flags & NAND_REQ_QUEUE_HEAD)
                nand_queue_link_head(q, req);
            else
                nand_queue_link_tail(q, req);
            ++q->count;
            ++placed;
            req = nand_request_chain_next(req);
        } while (whole_chain && req != head);
    } else if (head->issue.queued_ap && s->ap_enqueue) {
        // A stream's chain waits on its append point's own list; the device
        // counters are not touched.
        head->flags |= NAND_REQ_QUEUED;
        s->ap_enqueue(nd, head);
        return 0;
    } else {
        nand_queue* q = &s->q[(head->flags & NAND_REQ_HIGH_PRIORITY) ? nq_high_priority
                              : (head->flags & NAND_REQ_GROOMER) ? nq_groomer_ordered
                                                                 : nq_ordered];
        was_empty = q->list.next == &q->list;
        const std::uint64_t seq = s->ordered_seq++;
        ++q->count;
        nand_request* req = head;
        do {
            req->queue_seq = seq;
            req->flags |= NAND_REQ_QUEUED;
            nand_queue_link_tail(q, req);
            ++placed;
            req = nand_request_chain_next(req);
        } while (req != head);
    }
    s->queued.fetch_add(placed);
    if (placed > 0 && was_empty)
        nd->channel_flags.fetch_or(nq_flag_needs_issue);
    return before;
}

nand_request* nand_request_schedule(nand_dev* nd, int* blocked)
{
    nand_queue_set* s = nand_queues_of(nd);
    *blocked = 0;
    if (!s)
        return nullptr;
    s->queue_lock.acquire();
    const std::int64_t v = s->pacing ? s->pacing(s->upper) : 0;
    const std::uint64_t pace = v < 0 ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v);
    nand_request* rq = head_of(&s->q[nq_read]);
    nand_request* grq = head_of(&s->q[nq_groomer_read]);
    nand_request* oq = head_of(&s->q[nq_ordered]);
    nand_request* goq = s->ordered_hold ? nullptr : head_of(&s->q[nq_groomer_ordered]);
    nand_request* hpq = s->ordered_hold ? nullptr : head_of(&s->q[nq_high_priority]);
    const std::uint32_t free = s->flush_free ? s->flush_free(nd) : 127;

    enum pick { none, p_hpq, p_rq, p_grq, p_goq, p_merge };
    pick order[4] = {none, none, none, none};
    if (hpq) {
        order[0] = p_hpq;
    } else if (v < 1) {
        if (!s->favour_ordered)
            order[0] = p_rq, order[1] = oq ? p_merge : none, order[2] = p_grq, order[3] = p_goq;
        else
            order[0] = oq ? p_merge : none, order[1] = p_rq, order[2] = p_goq, order[3] = p_grq;
    } else {
        if (!s->favour_ordered)
            order[0] = p_grq, order[1] = p_goq, order[2] = p_rq, order[3] = p_merge;
        else
            order[0] = p_goq, order[1] = p_grq, order[2] = p_merge, order[3] = p_rq;
    }
    auto present = [&](pick p) {
        switch (p) {
        case p_hpq: return hpq != nullptr;
        case p_rq: return rq != nullptr;
        case p_grq: return grq != nullptr;
        case p_goq: return goq != nullptr;
        case p_merge: return oq != nullptr || goq != nullptr;
        default: return false;
        }
    };
    pick chosen = none;
    for (pick p : order)
        if (p != none && present(p)) {
            chosen = p;
            break;
        }

    nand_request* taken = nullptr;
    unsigned from = nq_count;
    auto groomer_held = [&]() { return v < 1 && throttle(s, pace); };
    switch (chosen) {
    case p_hpq:
        if (hpq->issue.credits_needed <= free)
            taken = hpq, from = nq_high_priority;
        break;
    case p_rq: taken = rq, from = nq_read; break;
    case p_grq:
        if (!groomer_held())
            taken = grq, from = nq_groomer_read;
        break;
    case p_goq:
        if (goq->issue.credits_needed <= free && !groomer_held())
            taken = goq, from = nq_groomer_ordered;
        break;
    case p_merge: {
        const bool groomer = goq && (!oq || goq->queue_seq < oq->queue_seq);
        nand_request* x = groomer ? goq : oq;
        if (!groomer && !goq && !s->ordered_hold && v < 1 && pace > 2000 && s->in_flight.load() > 3)
            break;
        if (x->issue.credits_needed > free || (groomer && groomer_held()))
            break;
        if (!groomer && (x->flags & NAND_REQ_MIXED))
            s->ordered_hold = (x->flags & NAND_REQ_LAST) ? 0 : 1;
        taken = x, from = groomer ? nq_groomer_ordered : nq_ordered;
        break;
    }
    default: break;
    }

    if (taken) {
        const bool ordered = from == nq_ordered || from == nq_groomer_ordered || from == nq_high_priority;
        // An ordered chain counts once on its queue: it leaves with its tail.
        if (!ordered || is_chain_tail(taken))
            --s->q[from].count;
        unlink(taken);
        taken->flags &= ~NAND_REQ_QUEUED;
        s->queued.fetch_sub(1);
        s->throttle_counter = 0;
        if (from == nq_read || from == nq_groomer_read) {
            ++s->read_streak;
            s->ordered_streak = 0;
            s->favour_ordered = s->read_streak > 50;
        } else if (from == nq_ordered || from == nq_groomer_ordered) {
            ++s->ordered_streak;
            s->read_streak = 0;
            s->favour_ordered = s->ordered_streak < 51;
        }
        const bool other = v < 1 ? (rq || oq) : (grq || goq);
        s->queue_lock.release();
        if (s->issue_notify)
            s->issue_notify(s->upper, taken, other);
        return taken;
    }
    s->throttle_lock.acquire();
    const bool throttled = s->throttled != 0;
    s->throttle_lock.release();
    if ((rq || grq || oq || goq || hpq) && !throttled)
        *blocked = 1;
    s->queue_lock.release();
    return nullptr;
}

void nand_queue_take_all(nand_queue& q, std::vector<nand_request*>* out)
{
    while (q.list.next != &q.list) {
        nand_link* link = q.list.next;
        link->prev->next = link->next;
        link->next->prev = link->prev;
        link->next = link->prev = link;
        --q.count;
        nand_request* req = nand_request_from_queue_link(link);
        req->flags &= ~NAND_REQ_QUEUED;
        req->queue = nullptr;
        out->push_back(req);
    }
}

void nand_queue_link_tail(nand_queue* q, nand_request* req)
{
    nand_link* l = &req->queue_link;
    l->next = &q->list;
    l->prev = q->list.prev;
    q->list.prev->next = l;
    q->list.prev = l;
    req->queue = q;
}

void nand_queue_link_head(nand_queue* q, nand_request* req)
{
    nand_link* l = &req->queue_link;
    l->next = q->list.next;
    l->prev = &q->list;
    q->list.next->prev = l;
    q->list.next = l;
    req->queue = q;
}

}  // namespace qvo::driver
