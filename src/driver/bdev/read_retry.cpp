#include "driver/bdev/read_retry.h"

#include <algorithm>
#include <atomic>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_dispatch.h"
#include "driver/bdev/nand_queues.h"
#include "driver/bdev/nand_request.h"
#include "driver/bdev/nand_stats.h"
#include "driver/ctrl/channel_work.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/port/kqvo_errno.h"

namespace qvo::driver {

namespace {

constexpr std::int32_t uncorrectable = -KQVO_EUNCORRECTABLEECC;

read_retry_ops& ops()
{
    static read_retry_ops table = read_retry_ops_default();
    return table;
}

unsigned banks_of(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    unsigned banks = b && b->geometry_built ? b->geo.banks : nd->banks;
    return banks ? banks : 1;
}

std::uint32_t parity_pads_of(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    return b && b->geometry_built ? b->geo.parity_pads : 0;
}

std::uint16_t location_block(std::uint64_t location) { return static_cast<std::uint16_t>(location & 0xFFFF); }
unsigned location_bank(nand_dev* nd, std::uint64_t location)
{
    return static_cast<unsigned>((location >> 16 & 0xFFFF) % banks_of(nd));
}

struct retry_lock_guard {
    explicit retry_lock_guard(nand_queue_set* s) : set(s) { set->retry_lock.acquire(); }
    ~retry_lock_guard() { set->retry_lock.release(); }
    nand_queue_set* set;
};

// REQUIRES: the read-retry lock.
void take(retry_entry* e, nand_request* req)
{
    e->state = retry_assigned;
    e->owner = req;
    e->retries = 0;
    e->failing_pad = -1;
    e->key = req->issue.media_location;
    req->issue.retry = e;
}

bool eligible(const nand_request* req)
{
    const nand_issue_state& s = req->issue;
    return req->status == uncorrectable && !(req->flags & NAND_REQ_NO_RETRY) &&
           (s.uncorrectable_banks != 0 || (s.parity_fixable_banks != 0 && s.multi_pad == 0) ||
            (req->flags & NAND_REQ_FORCED_RETRY));
}

// The owner read fine with the entry's setting: remember it for the location.
void commit(nand_dev* nd, retry_entry* e, nand_request* owner)
{
    leb_state* l = leb_get(nd, e->erase_block);
    switch (e->state) {
    case retry_equalizing:
        if (ops().eq_commit)
            ops().eq_commit(nd, e, owner);
        break;
    case retry_parity:
        if (!(owner->flags & NAND_REQ_PARITY_IN_USE) || (owner->flags & NAND_REQ_PROBE))
            break;
        if (leb_state* own = leb_get(nd, location_block(owner->issue.media_location)))
            for (unsigned bank = 0; bank < std::min(banks_of(nd), leb_max_banks); ++bank)
                if (owner->issue.subst_pad[bank] != -1)
                    own->bank_layouts[bank].sticky = owner->issue.subst_pad[bank];
        break;
    case retry_sticky_failed:
        if (l && e->bank < leb_max_banks)
            l->bank_layouts[e->bank].sticky = -1;
        break;
    default:
        break;
    }
    e->state = retry_finished;
}

// Parity substitution: the failing pad of the bank comes from parity.
// Parity rebuilds one pad of a row: once a substituted read still reports
// more than one failing pad there (or the rebuilt pad itself failing),
// another substitution cannot help, and since every attempt reads the
// whole range again it would only repeat.
void parity_step(nand_dev* nd, retry_entry* e, nand_request* req, std::uint8_t entry_state)
{
    bool allowed = parity_pads_of(nd) != 0 && !(req->flags & NAND_REQ_NO_PARITY) &&
                   (entry_state != retry_parity || (req->issue.good_bytes != 0 && req->issue.multi_pad == 0));
    if (!allowed) {
        e->state = retry_finished;
        return;
    }
    e->state = retry_parity;
    leb_state* l = leb_get(nd, e->erase_block);
    if (l && e->failing_pad == static_cast<std::int32_t>(l->bank_layouts[e->bank].parity_pad)) {
        req->issue.subst_pad[e->bank] = -1;  // the parity pad itself failed: read plainly
    } else {
        req->flags |= NAND_REQ_PARITY_IN_USE;
        req->issue.subst_pad[e->bank] = e->failing_pad;
        if (nand_stats* stats = nand_stats_of(nd))
            stats->parity_substitutions.fetch_add(1);
    }
}

void equalize_or_parity(nand_dev* nd, retry_entry* e, nand_request* req, std::uint8_t entry_state)
{
    if (ops().eq_step) {
        req->flags |= NAND_REQ_EQUALIZED;
        e->eq_step = 0;
        if (ops().eq_step(nd, e, req)) {
            e->eq_step = 1;
            e->state = retry_equalizing;
            return;
        }
        req->flags &= ~NAND_REQ_EQUALIZED;
        req->issue.equalized_banks = 0;
    }
    parity_step(nd, e, req, entry_state);
}

// One step of the entry's retry procedure for `req`.
void advance(nand_dev* nd, retry_entry* e, nand_request* req)
{
    read_retry_map* map = retry_map_of(nd);
    const std::uint8_t s = e->state;
    if (s != retry_equalizing)
        e->failing_pad = static_cast<std::int32_t>(req->issue.failing_pad);
    switch (s) {
    case retry_assigned:
        if (req->flags & NAND_REQ_FORCED_RETRY) {
            req->flags &= ~NAND_REQ_FORCED_RETRY;
            e->state = retry_forced;
            ++map->counters.forced;
            return;
        }
        if ((req->flags & NAND_REQ_PARITY_IN_USE) && e->bank < 8 && req->issue.subst_pad[e->bank] != -1) {
            // The location's remembered substitution failed this read.
            req->flags &= ~NAND_REQ_PARITY_IN_USE;
            e->state = retry_sticky_failed;
            ++map->counters.sticky_failed;
            return;
        }
        equalize_or_parity(nd, e, req, s);
        return;
    case retry_sticky_failed:
    case retry_forced:
        equalize_or_parity(nd, e, req, s);
        return;
    case retry_equalizing:
        if (ops().eq_step && ops().eq_step(nd, e, req)) {
            ++e->eq_step;
            return;
        }
        req->flags &= ~NAND_REQ_EQUALIZED;
        req->issue.equalized_banks = 0;
        ++map->counters.eq_exhausted;
        parity_step(nd, e, req, s);
        return;
    case retry_parity:
        parity_step(nd, e, req, s);
        return;
    default:
        e->state = retry_finished;
        return;
    }
}

void release(nand_dev* nd, retry_entry* e);

// Steps the entry for its owner and acts on the outcome: 0 when the owner
// went back to the hardware or to the fail queue, 1 when it must finish.
int run(nand_dev* nd, retry_entry* e, nand_request* req)
{
    advance(nd, e, req);
    if (e->state == retry_finished) {
        read_retry_report(nd, req);
        req->issue.retry = nullptr;
        release(nd, e);
        return 1;
    }
    ++e->retries;
    if (ops().resubmit(nd, req))
        return 0;
    e->state = retry_failing;
    req->issue.retry = nullptr;
    req->flags |= NAND_REQ_NO_RETRY;  // done with retrying: it finishes when it comes back
    ops().finish_failed(nd, req);
    e->state = retry_finished;
    nd->channel_flags.fetch_or(nq_flag_needs_completion);
    release(nd, e);
    return 0;
}

// Frees the entry and hands it to the first request parked on it, which
// runs its next step at once.
void release(nand_dev* nd, retry_entry* e)
{
    nand_queue_set* s = nand_queues_of(nd);
    nand_request* next = nullptr;
    if (!s) {
        e->state = retry_idle;
        e->owner = nullptr;
        return;
    }
    {
        retry_lock_guard lock(s);
        e->state = retry_idle;
        e->owner = nullptr;
        nand_queue& q = s->q[nq_read_retry];
        for (nand_link* l = q.list.next; l != &q.list; l = l->next) {
            nand_request* p = nand_request_from_queue_link(l);
            if (p->issue.retry == e) {
                next = p;
                break;
            }
        }
        if (next) {
            nand_link* l = &next->queue_link;
            l->prev->next = l->next;
            l->next->prev = l->prev;
            l->next = l->prev = l;
            next->queue = nullptr;
            next->flags &= ~NAND_REQ_QUEUED;
            --q.count;
            take(e, next);
        }
    }
    if (next && run(nd, e, next) == 1) {
        // A parked read finishes through the completion path, which must
        // not start its retry over.
        next->flags |= NAND_REQ_NO_RETRY;
        ops().finish_failed(nd, next);
    }
}

bool resubmit_default(nand_dev* nd, nand_request* req)
{
    nand_queue_set* s = nand_queues_of(nd);
    if (!s)
        return false;
    nand_issue_state& st = req->issue;
    st.uncorrectable_banks = st.parity_fixable_banks = st.failing_pad = st.failing_position = st.good_bytes = 0;
    st.multi_pad = 0;
    req->status = 0;
    req->flags &= ~(NAND_REQ_FAILED | NAND_REQ_PREPARE_CLEAR);
    req->flags |= NAND_REQ_RESUBMITTED | NAND_REQ_QUEUE_HEAD;
    if (nand_request_dispatch(req) != 0)
        return false;
    s->queue_lock.acquire();
    nand_request_enqueue(nd, req, false);
    s->queue_lock.release();
    nd->channel_flags.fetch_or(nq_flag_needs_issue);
    return true;
}

void finish_failed_default(nand_dev* nd, nand_request* req)
{
    channel_work_current().fail_to_retire(nd, req);
    nd->channel_flags.fetch_or(nq_flag_needs_completion);
}

}  // namespace

read_retry_ops read_retry_ops_default()
{
    read_retry_ops o{};
    o.resubmit = resubmit_default;
    o.finish_failed = finish_failed_default;
    return o;
}

const read_retry_ops& read_retry_ops_current() { return ops(); }
void read_retry_ops_set(const read_retry_ops& table) { ops() = table; }

int read_retry_decide(nand_dev* nd, nand_request* req)
{
    retry_entry* held = req->issue.retry;
    nand_queue_set* s = nand_queues_of(nd);
    if (held && s) {
        bool waiting;
        {
            retry_lock_guard lock(s);
            waiting = held->owner != req;
        }
        if (waiting) {
            // Taken off the read-retry queue while waiting for the entry (a
            // failing channel finishes every request): it never owned the
            // entry, so it leaves it to its owner and finishes.
            req->issue.retry = nullptr;
            req->flags |= NAND_REQ_NO_RETRY;
            return 1;
        }
    }
    if (!eligible(req) || !retry_map_of(nd) || !s) {
        if (held) {
            if (req->status == 0)
                commit(nd, held, req);
            req->issue.retry = nullptr;
            release(nd, held);
        }
        return 1;
    }
    const std::uint64_t location = req->issue.media_location;
    retry_entry* e = retry_map_entry(nd, location_block(location), location_bank(nd, location));
    if (!e)
        return 1;
    retry_entry* previous = nullptr;
    if (held != e) {
        if (held) {
            commit(nd, held, req);  // it read fine where it failed before
            previous = held;
        } else {
            if (nand_stats* stats = nand_stats_of(nd))
                stats->retry_requests.fetch_add(1);
        }
        bool parked = false;
        {
            retry_lock_guard lock(s);
            if (e->owner) {
                req->issue.retry = e;
                nand_queue& q = s->q[nq_read_retry];
                nand_queue_link_tail(&q, req);
                req->flags |= NAND_REQ_QUEUED;
                ++q.count;
                parked = true;
            } else {
                take(e, req);
            }
        }
        if (parked) {
            if (previous)
                release(nd, previous);
            return 0;
        }
    }
    int rc;
    if (e->state == retry_failing) {
        req->issue.retry = nullptr;
        rc = 1;
    } else {
        rc = run(nd, e, req);
    }
    if (previous)
        release(nd, previous);
    return rc;
}

void read_retry_report(nand_dev* nd, nand_request* req)
{
    if (req->flags & (NAND_REQ_PROBE | NAND_REQ_NO_PARITY | NAND_REQ_NO_RETRY))
        return;
    nand_media_addr at;
    nand_request_media_addr(&at, req);
    leb_state* l = leb_get(nd, at.erase_block);
    std::uint32_t reads = 0;
    if (l)
        reads = *std::max_element(std::begin(l->bank_reads), std::end(l->bank_reads));
    ctrl_print(ctrl_error, "%s: Read request %u (%p) failed (%u:%llu - %u). EB read count = %u.", nd->name,
               static_cast<unsigned>(req->tag), static_cast<void*>(req), static_cast<unsigned>(at.erase_block),
               static_cast<unsigned long long>(at.offset), nand_request_length(req), reads);
    if (read_retry_map* map = retry_map_of(nd))
        ++map->counters.exhausted;
    if (!l)
        return;
    unsigned bank = location_bank(nd, req->issue.media_location);
    std::atomic_ref<std::uint32_t>(l->bank_read_failures[bank % leb_max_banks]).fetch_add(1);
    if (ops().urgent_block)
        ops().urgent_block(nd, at.erase_block);
    else
        std::atomic_ref<std::uint32_t>(l->flags).fetch_or(leb_flag_groom);
}

}  // namespace qvo::driver
