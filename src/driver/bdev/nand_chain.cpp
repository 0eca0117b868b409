// Request chains: reset and linking, the check that seals a chain before
// submission, the done flag of synchronous callers, and the two accessors
// that say what bytes a request moves and where.
#include <atomic>
#include <cerrno>
#include <cstring>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_request.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

namespace {

void ring_init(nand_link* link) { link->next = link->prev = link; }
void ring_unlink(nand_link* link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    ring_init(link);
}
// Inserts `link` before `at` (at the tail of the ring that `at` heads).
void ring_insert_before(nand_link* at, nand_link* link)
{
    link->next = at;
    link->prev = at->prev;
    at->prev->next = link;
    at->prev = link;
}

bool op_accepted(const nand_request* head, const nand_request* member)
{
    if (member->op == head->op)
        return true;
    if (!(head->flags & NAND_REQ_MIXED))
        return false;
    if (head->op == NAND_OP_APPEND)
        return member->op == NAND_OP_BARRIER;
    if (head->op == NAND_OP_BARRIER)
        return member->op == NAND_OP_APPEND;
    return true;
}

}  // namespace

const char* nand_op_name(std::int32_t op)
{
    static const char* const names[] = {"uninitialized",
                                        "erase",
                                        "append",
                                        "read",
                                        "barrier",
                                        "page program",
                                        "advance append point",
                                        "open append_point",
                                        "close append_point",
                                        "masked page read",
                                        "binary command",
                                        "sample_pads",
                                        "invalid_request_type"};
    return op >= 0 && op < NAND_OP_COUNT ? names[op] : names[NAND_OP_COUNT];
}

const char* nand_data_kind_name(std::int32_t kind)
{
    static const char* const names[] = {"uninitialized", "rd-raw-data", "packets",   "zeros",     "rp-raw-packets",
                                        "dont-care",     "check-read",  "fill-op",   "invalid-op"};
    return kind >= 0 && kind < NAND_DATA_COUNT ? names[kind] : names[NAND_DATA_COUNT];
}

void nand_request_reset(nand_request* req, nand_request* head)
{
    if (!head)
        head = req;
    if (req->chain_link.next && req->chain_link.next != &req->chain_link)
        ring_unlink(&req->chain_link);
    ring_init(&req->chain_link);
    req->op = NAND_OP_UNINITIALIZED;
    req->data_kind = NAND_DATA_UNINITIALIZED;
    req->flags = 0;
    req->geometry = {};
    req->status = 0;
    req->sgl = req->ioctx ? req->ioctx->sgl : nullptr;
    req->sgl_map = nullptr;
    for (auto& cursor : req->cursors)
        cursor = -1;
    req->scratch_len = 0;
    req->scratch[NAND_REVIEW_OFFSET] = 0;
    std::memset(static_cast<void*>(&req->params), 0, sizeof req->params);
    req->callback = nullptr;
    req->user_fn = nullptr;
    req->user_data = 0;
    ring_init(&req->waiter_link);
    req->submit_time = 0;
    req->queue_seq = 0;
    req->queue = nullptr;
    // A request is reset only off every queue and waiter list.
    ring_init(&req->queue_link);
    std::memset(static_cast<void*>(&req->issue), 0, sizeof req->issue);
    for (auto& pad : req->issue.subst_pad)
        pad = -1;
    req->chain_head = head;
    req->chain_error = 0;
    if (head == req) {
        req->chain_count = 1;
    } else {
        req->chain_count = 0;
        ring_insert_before(&head->chain_link, &req->chain_link);
        ++head->chain_count;
    }
}

bool nand_request_review_add(nand_request* req, std::uint16_t block)
{
    std::uint8_t* list = req->scratch + NAND_REVIEW_OFFSET;
    const unsigned count = list[0];
    for (unsigned i = 0; i < count; ++i)
        if (nand_request_review_block(req, i) == block)
            return true;
    if (count >= NAND_REVIEW_MAX)
        return false;
    std::memcpy(list + 2 + 2 * count, &block, 2);
    list[0] = static_cast<std::uint8_t>(count + 1);
    return true;
}

unsigned nand_request_review_count(const nand_request* req) { return req->scratch[NAND_REVIEW_OFFSET]; }

std::uint16_t nand_request_review_block(const nand_request* req, unsigned index)
{
    std::uint16_t block = 0;
    std::memcpy(&block, req->scratch + NAND_REVIEW_OFFSET + 2 + 2 * index, 2);
    return block;
}

int nand_request_chain_check(nand_request* head)
{
    head->flags |= NAND_REQ_SEALED;
    int result = head->dev && head->dev->channel_state.load() == channel_state_failed ? -EIO : 0;
    nand_request* req = head;
    nand_request* tail = head;
    do {
        if (!op_accepted(head, req) && result == 0)
            result = -EINVAL;
        tail = req;
        req = nand_request_chain_next(req);
    } while (req != head);
    tail->flags |= NAND_REQ_LAST;
    if (result != 0) {
        if (head->chain_error == 0)
            head->chain_error = result;
        req = head;
        do {
            req->flags |= NAND_REQ_FAILED;
            req->status = result;
            req = nand_request_chain_next(req);
        } while (req != head);
    }
    return result;
}

void nand_request_mark_done(veltra_ioctx* ioctx)
{
    nand_bdev* b = nand_bdev_of(ioctx->dev);
    if (!b) {
        std::atomic_ref(ioctx->completion_flags).fetch_or(VELTRA_IOCTX_DONE);
        return;
    }
    b->done_lock.acquire();
    ioctx->completion_flags |= VELTRA_IOCTX_DONE;
    kqvo_cv_broadcast(&b->done_queue);
    b->done_lock.release();
}

void nand_request_wait_done(veltra_ioctx* ioctx)
{
    nand_bdev* b = nand_bdev_of(ioctx->dev);
    if (!b)
        return;
    b->done_lock.acquire();
    while (!(ioctx->completion_flags & VELTRA_IOCTX_DONE))
        kqvo_cv_timedwait(&b->done_queue, &b->done_lock, KQVO_WAIT_FOREVER, false);
    b->done_lock.release();
}

void nand_request_chain_free(nand_request* head)
{
    nand_request_free_related(head);
    nand_request_free(head);
}

std::uint32_t nand_request_length(const nand_request* req)
{
    switch (req->op) {
    case NAND_OP_APPEND: return req->params.append.length;
    case NAND_OP_READ: return req->params.read.length;
    case NAND_OP_PAGE_PROGRAM: return req->params.program.length;
    case NAND_OP_MASKED_PAGE_READ: return req->params.masked.length;
    case NAND_OP_SAMPLE_PADS: {
        const nand_op_sample& s = req->params.sample;
        nand_bdev* b = nand_bdev_of(req->dev);
        leb_state* l = leb_get(req->dev, s.erase_block);
        if (!b || !l || b->geo.banks == 0 || b->geo.ecc_chunk_size_raw == 0)
            return 0;
        const std::uint32_t vstripe_data =
            b->geo.vstripe_size / b->geo.ecc_chunk_size_raw * b->geo.ecc_chunk_size;
        return l->bank_layouts[s.page % b->geo.banks].use_pads * vstripe_data * s.sample_count;
    }
    default: return 0;
    }
}

void nand_request_media_addr(nand_media_addr* out, const nand_request* req)
{
    *out = {0, leb_none};
    switch (req->op) {
    case NAND_OP_READ: *out = {req->params.read.offset, req->params.read.erase_block}; break;
    case NAND_OP_MASKED_PAGE_READ:
        *out = {leb_page_offset(req->dev, req->params.masked.erase_block, req->params.masked.page),
                req->params.masked.erase_block};
        break;
    case NAND_OP_SAMPLE_PADS: {
        const nand_op_sample& s = req->params.sample;
        nand_bdev* b = nand_bdev_of(req->dev);
        leb_state* l = leb_get(req->dev, s.erase_block);
        std::uint64_t offset = leb_page_offset(req->dev, s.erase_block, s.page);
        if (b && l && b->geo.banks && b->geo.ecc_chunk_size_raw) {
            const std::uint32_t vstripe_data =
                b->geo.vstripe_size / b->geo.ecc_chunk_size_raw * b->geo.ecc_chunk_size;
            offset += static_cast<std::uint64_t>(l->bank_layouts[s.page % b->geo.banks].use_pads) * vstripe_data *
                      s.start_unit;
        }
        *out = {offset, s.erase_block};
        break;
    }
    default: break;
    }
}

}  // namespace qvo::driver
