#include "driver/bdev/nand_dispatch.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/bdev/append_point.h"
#include "driver/bdev/ctrl_cmd_requests.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_issue.h"
#include "driver/bdev/nand_queues.h"
#include "driver/bdev/nand_request.h"
#include "driver/bdev/request_issue.h"
#include "driver/ctrl/channel_thread_state.h"
#include "driver/ctrl/channel_threads.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/nand_dev.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

namespace {


nand_bdev* geo_of(nand_dev* nd) { return nand_bdev_of(nd); }

unsigned banks_of(nand_dev* nd)
{
    nand_bdev* b = geo_of(nd);
    return b && b->geo.banks ? b->geo.banks : 1;
}

std::uint8_t write_target(nand_dev* nd)
{
    nand_issue* is = nand_issue_of(nd);
    return is ? is->write_target : 0;
}

std::uint8_t read_target(nand_dev* nd)
{
    nand_issue* is = nand_issue_of(nd);
    return is ? is->read_target : 0;
}

// Applies the bank's remembered substitution pad to a read.
void apply_sticky(nand_dev* nd, nand_request* req, std::uint16_t block, unsigned bank)
{
    if (req->flags & (NAND_REQ_NO_RETRY_REPORT | NAND_REQ_NO_PARITY | NAND_REQ_RESUBMITTED))
        return;
    leb_state* l = leb_get(nd, block);
    if (!l || bank >= leb_max_banks)
        return;
    std::int32_t sticky = l->bank_layouts[bank].sticky;
    if (sticky != -1) {
        req->flags |= NAND_REQ_PARITY_IN_USE;
        req->issue.subst_pad[bank] = sticky;
    }
}

int prepare_read(nand_dev* nd, nand_request* req)
{
    req->issue.target = read_target(nd);
    req->issue.issue_per_request = 1;
    const nand_op_read& r = req->params.read;
    if (req->data_kind != NAND_DATA_ZEROS) {
        nand_bdev* b = geo_of(nd);
        if (!b || !leb_get(nd, r.erase_block))
            return -EINVAL;
        const unsigned banks = banks_of(nd);
        leb_page_addr at;
        leb_offset_to_page(nd, leb_addr{r.offset, r.erase_block}, &at);
        req->issue.start_bank = static_cast<std::uint8_t>(at.page % banks);
        std::uint64_t left = req->data_kind == NAND_DATA_PACKETS ? r.media_bytes : r.length;
        std::uint32_t page = at.page;
        std::uint32_t in_page = at.offset;
        for (;;) {
            if (page >= b->geo.block_num_pages)
                return -EINVAL;
            apply_sticky(nd, req, r.erase_block, page % banks);
            std::uint32_t data = leb_get(nd, r.erase_block)->bank_layouts[page % banks].data_bytes;
            std::uint32_t piece = data > in_page ? data - in_page : 0;
            if (left <= piece)
                break;
            left -= piece;
            ++page;
            in_page = 0;
        }
    }
    if (int rc = nand_request_dma_map(req, true); rc != 0)
        return rc;
    req->issue.length_moved = req->data_kind == NAND_DATA_ZEROS ? 0 : r.length;
    for (void* result : req->issue.ecc_result)
        if (result)
            std::memset(result, 0, 60);
    return 0;
}

int prepare_page_program(nand_dev* nd, nand_request* req)
{
    req->issue.target = write_target(nd);
    flush_credits(nd, req, req->params.program.length, 0);
    if (req->data_kind == NAND_DATA_FILL)
        return 0;
    return nand_request_dma_map(req, false);
}

int prepare_erase(nand_dev* nd, nand_request* req)
{
    req->issue.target = write_target(nd);
    if (!leb_get(nd, req->params.erase.erase_block))
        return -EINVAL;
    req->issue.length_moved = leb_capacity_cached(nd, req->params.erase.erase_block);
    return 0;
}

int prepare_binary(nand_dev* nd, nand_request* req)
{
    req->issue.target = 0;
    req->issue.bin_cleared = 0;
    const nand_op_binary& bin = req->params.binary;
    auto* entries = static_cast<std::uint8_t*>(bin.commands);
    if (!entries && bin.command_count)
        return -EINVAL;
    unsigned data_entries = 0;
    for (std::uint32_t i = 0; i < bin.command_count; ++i)
        if (entries[i * binary_entry_bytes + 8] != 0)
            ++data_entries;
    if (data_entries > 7) {
        ctrl_print(ctrl_error, "%s: Invalid binary command size.\n", nd->name);
        return 1;
    }
    std::uint32_t visited = 0;
    for (std::int32_t index = req->issue.bin_first; index != -1;) {
        if (index < 0 || static_cast<std::uint32_t>(index) >= bin.command_count || visited > bin.command_count)
            return -EINVAL;
        // The chain runs through the entries' value words (a tag slot holds
        // the next index, -1 at the end); each visited value becomes the
        // request's tag. The register word stays as built.
        std::int32_t next;
        std::uint8_t* word = entries + index * binary_entry_bytes;
        std::memcpy(&next, word, 4);
        std::int32_t tag = req->tag;
        std::memcpy(word, &tag, 4);
        ++visited;
        index = next;
    }
    if (visited != req->issue.bin_expected)
        return -EINVAL;
    req->issue.bin_first = -1;
    return 0;
}

// Flush slots a block transition of `ap` may add: its header, and the
// index records it may write.
std::uint32_t ap_extra(const append_point* ap)
{
    if (!ap)
        return 0;
    const std::uint64_t index = static_cast<std::uint64_t>(ap->index_packets) * ap->geometry.packet_size;
    const std::uint64_t extra = ap->geometry.header_size + 2 * index;
    return static_cast<std::uint32_t>(extra > 8 ? extra - 8 : 0);
}

append_point* named_or_default(nand_dev* nd, append_point* ap)
{
    nand_bdev* b = geo_of(nd);
    return ap ? ap : (b ? b->default_ap : nullptr);
}

int prepare_append(nand_dev* nd, nand_request* req)
{
    req->issue.target = write_target(nd);
    append_point* ap = named_or_default(nd, req->params.append.ap);
    if (!ap)
        return -EINVAL;
    // Only default append points are carried: a secondary stream of its
    // own has no issue here.
    if (!(ap->flags & ap_flag_default))
        return -EOPNOTSUPP;
    flush_credits(nd, req, req->params.append.length, ap_extra(ap));
    req->issue.media_pieces = 0;
    if (req->data_kind == NAND_DATA_ZEROS)
        return 0;
    return nand_request_dma_map(req, false);
}

// A masked page read reads one bank page; the mask and the geometry's
// packet grid decide what it delivers.
int prepare_masked_read(nand_dev* nd, nand_request* req) {
    req->issue.target = read_target(nd);
    req->issue.issue_per_request = 1;
    const nand_op_masked_read& m = req->params.masked;
    nand_bdev* b = geo_of(nd);
    if (!b || !leb_get(nd, m.erase_block) || m.page >= b->geo.block_num_pages || !m.page_buffer ||
        !req->geometry.packet_size)
        return -EINVAL;
    const unsigned bank = m.page % banks_of(nd);
    req->issue.start_bank = static_cast<std::uint8_t>(bank);
    apply_sticky(nd, req, m.erase_block, bank);
    return m.length ? nand_request_dma_map(req, true) : 0;
}

int prepare(nand_dev* nd, nand_request* req)
{
    switch (req->op) {
    case NAND_OP_UNINITIALIZED:
        ctrl_print(ctrl_error, "%s: Attempt to process uninitialized request", nd->name);
        return -EINVAL;
    case NAND_OP_ERASE: return prepare_erase(nd, req);
    case NAND_OP_READ: return prepare_read(nd, req);
    case NAND_OP_BARRIER:
        req->issue.target = write_target(nd);
        return 0;
    case NAND_OP_PAGE_PROGRAM: return prepare_page_program(nd, req);
    case NAND_OP_OPEN_AP:
        req->issue.target = write_target(nd);
        if (!req->params.ap_move.ap)
            return -EINVAL;
        return (req->params.ap_move.ap->flags & ap_flag_default) ? 0 : -EOPNOTSUPP;
    case NAND_OP_APPEND: return prepare_append(nd, req);
    case NAND_OP_ADVANCE_AP:
        req->issue.target = write_target(nd);
        flush_credits(nd, req, 0, ap_extra(req->params.advance.ap));
        return 0;
    case NAND_OP_CLOSE_AP:
        req->issue.target = write_target(nd);
        flush_credits(nd, req, 0, ap_extra(req->params.ap_move.ap));
        return 0;
    case NAND_OP_BINARY_COMMAND: return prepare_binary(nd, req);
    case NAND_OP_MASKED_PAGE_READ: return prepare_masked_read(nd, req);
    default: return -EOPNOTSUPP;  // append-point streams and pad sampling are not carried here
    }
}

}  // namespace

void flush_credits(nand_dev* nd, nand_request* req, std::uint64_t length, std::uint32_t ap_extra)
{
    if (req->data_kind == NAND_DATA_PACKETS && req->issue.packing_unit)
        length = length / req->issue.packing_unit * req->issue.packed_unit_size;
    nand_issue* is = nand_issue_of(nd);
    std::uint64_t unit = is && is->flush_unit ? is->flush_unit : 1;
    std::uint64_t extra = is ? is->extra_slots_per_bank : 0;
    std::uint64_t c = length + ap_extra;
    req->issue.credits_needed =
        static_cast<std::uint32_t>((c >= unit ? 1 : 0) + (c + unit - 1) / unit + extra * banks_of(nd) + 1);
    req->issue.length_moved = length;
}

int nand_request_dma_map(nand_request* req, bool read)
{
    if (req->issue.active_map)
        return 0;
    nand_dev* nd = req->dev;
    if (!req->ioctx || !req->sgl) {
        ctrl_print(ctrl_error, "%s: Attempt to automatically DMA map a request without an associated ioctx.",
                   nd->name);
        return -EINVAL;
    }
    kqvo_sgl* list = req->sgl;
    kqvo_sgl_map& map = req->issue.xfer_map;
    map.offset = 0;
    map.size = list->total_bytes;
    map.count = list->used;
    map.first_skip = 0;
    map.last_trunc = 0;
    map.first = list->used ? kqvo_sgl_entries(list) : nullptr;
    map.last = list->used ? kqvo_sgl_entries(list) + list->used - 1 : nullptr;
    req->issue.active_map = &map;
    req->flags |= read ? NAND_REQ_DMA_READ : NAND_REQ_DMA_WRITE;
    return 0;
}

int nand_request_dispatch(nand_request* req)
{
    nand_dev* nd = req->dev;
    req->issue.credits_needed = 0;
    if (nd->channel_state.load() == channel_state_failed || (nd->channel_flags.load() & chan_stop))
        return -EIO;
    int rc = prepare(nd, req);
    if (rc != 0)
        ctrl_print(ctrl_error, "%s: request %s %p %s %d", nd->name, nand_op_name(req->op), static_cast<void*>(req),
                   rc == -EOPNOTSUPP ? "unsupported" : "invalid", rc);
    return rc;
}

int nand_request_chain_prepare(nand_request* head)
{
    head->issue.not_issued = head->chain_count;
    head->issue.outstanding = head->chain_count;
    if (head->chain_error)
        return head->chain_error;
    int first = 0;
    nand_request* req = head;
    do {
        req->flags &= ~NAND_REQ_PREPARE_CLEAR;
        int rc = nand_request_dispatch(req);
        if (first == 0)
            first = rc;
        req = nand_request_chain_next(req);
    } while (req != head);
    if (first != 0) {
        if (head->chain_error == 0)
            head->chain_error = first;
        req = head;
        do {
            req->flags |= NAND_REQ_FAILED;
            req->status = first;
            req = nand_request_chain_next(req);
        } while (req != head);
    }
    return first;
}

int nand_request_submit(nand_request* head)
{
    nand_dev* nd = head->dev;
    if (head->submit_time == 0)
        head->submit_time = qvo::kernel::clock_us();
    int rc = nand_request_chain_prepare(head);
    if (rc == 0 && head->chain_error)
        rc = head->chain_error;
    if (rc != 0 || (head->flags & NAND_REQ_FAILED)) {
        nand_request* req = head;
        int status = rc ? rc : head->chain_error;
        do {
            req->flags |= NAND_REQ_FAILED;
            if (req->status == 0)
                req->status = status;
            req = nand_request_chain_next(req);
        } while (req != head);
        nand_request_dump_chain(head);
    }
    nand_queue_set* s = nand_queues_of(nd);
    if (!s) {
        // No queues: the chain cannot be carried; it completes here, failed,
        // so that its callback and any waiter still see it end.
        ctrl_print(ctrl_error, "%s: no issue queues for request %p\n", nd->name, static_cast<void*>(head));
        std::vector<nand_request*> members;
        nand_request* req = head;
        do {
            req->flags |= NAND_REQ_FAILED;
            if (req->status == 0)
                req->status = -EIO;
            members.push_back(req);
            req = nand_request_chain_next(req);
        } while (req != head);
        if (head->chain_error == 0)
            head->chain_error = -EIO;
        request_list_finish(nd, &members);
        return -EIO;
    }
    nand_stats_submitted(nd, head);
    s->queue_lock.acquire();
    nand_request_enqueue(nd, head, true);
    s->queue_lock.release();
    channel_service_pass(nd, false);
    return rc;
}

int nand_request_submit_wait(veltra_ioctx* ioctx)
{
    nand_request* req = ioctx->req;
    req->flags |= NAND_REQ_SYNC | NAND_REQ_SYNC_DONE;
    if (nand_request_chain_check(req) != 0)
        nand_request_dump_chain(req);
    nand_request_submit(req);
    nand_request_wait_done(ioctx);
    return req->status;
}

int nand_request_submit_sync(veltra_ioctx* ioctx)
{
    nand_request* req = ioctx->req;
    int status = nand_request_submit_wait(ioctx);
    nand_request_free(req);
    return status;
}

}  // namespace qvo::driver
