// Issue of appends and of the append-point ops: an append lands at its
// append point's position, moves to a new block when it does not fit (or is
// split across two when it may be), and leaves index entries and log
// vectors behind; "open", "advance" and "close append_point" register the
// append point on the device and close its block.
#include <algorithm>
#include <cerrno>

#include "driver/bdev/ap_write.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_issue.h"
#include "driver/bdev/nand_issue_ops.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

namespace {

bool packets_kind(const nand_request* req) {
    return req->data_kind == NAND_DATA_PACKETS || req->data_kind == NAND_DATA_RAW_PACKETS;
}

// Entries this request adds to the block's index.
std::uint32_t index_entries(const append_point* ap, const nand_request* req) {
    if (ap->index < 0) return 0;
    if (req->data_kind == NAND_DATA_PACKETS || (req->flags & NAND_REQ_INDEXED)) return 3;
    return 0;
}

// Room the index record needs kept free behind this request so that it can
// still be written before the packet area ends.
std::uint64_t index_space(const append_point* ap, std::uint32_t l) {
    const std::uint64_t m = ap_index_used(ap);
    const std::uint64_t u = ap_index_capacity(ap);
    if (ap->index < 0 || l + m == 0 || u <= 3) return 0;
    const std::uint64_t t = l > 0 ? (l + m + 8 * ((l + m + u - 4) / (u - 3))) * 8 : m * 8 + 40;
    const std::uint64_t per_packet = ap->geometry.payload_size;
    return (t + per_packet - 1) / per_packet * ap->geometry.packet_size;
}

int reopen(issue_context* ctx, append_point* ap, nand_request* req) {
    if (int rc = ap_block_close(ctx, ap, req); rc != 0) return rc;
    return ap_block_open(ctx, ap, req);
}

struct append_cursor {
    std::uint32_t dma = 0;   // host bytes written so far
    std::uint64_t word = 0;  // packet word of the next packet
};

// Writes `n` media bytes of the request at the position; the last piece
// also pads its end to the grid when asked.
int write_piece(issue_context* ctx, append_point* ap, nand_request* req, std::uint64_t n, bool last,
                append_cursor* cur) {
    const log_geometry& g = ap->data_geometry;
    nand_op_append& a = req->params.append;
    const std::uint64_t start = ap->offset;
    std::uint32_t packets = 0, host = 0;
    int rc = 0;
    if (req->data_kind == NAND_DATA_PACKETS) {
        packets = static_cast<std::uint32_t>(n / g.packet_size);
        host = packets * g.payload_size;
        rc = ap_put_packets(ctx, ap, req->sgl, req->issue.active_map, cur->dma, a.opcode, cur->word,
                            packets, g);
    } else {
        host = static_cast<std::uint32_t>(n);
        if (req->data_kind == NAND_DATA_ZEROS)
            rc = ap_put_fill(ctx, ap, req, n);
        else
            rc = ap_put_host(ctx, ap, req->sgl, req->issue.active_map, cur->dma, n);
        if (req->data_kind == NAND_DATA_RAW_PACKETS)
            packets = static_cast<std::uint32_t>(n / g.packet_size);
    }
    if (rc != 0) return rc;
    std::uint64_t end_pad = 0;
    if (last && (req->flags & NAND_REQ_PAD_END)) {
        end_pad = ap_to_slot(ap, ap->offset);
        if ((rc = ap_put_fill(ctx, ap, req, end_pad)) != 0) return rc;
    }
    // Index entries: the packets of a packet append, or the one record of
    // an indexed raw append (its label opens the record).
    if (req->data_kind == NAND_DATA_PACKETS && ap_index_wants(ap, a.opcode, cur->word))
        ap_index_add(ap, start, a.opcode, cur->word, packets);
    else if ((req->flags & NAND_REQ_INDEXED) && ap_index_wants(ap, a.opcode, a.packet_word))
        ap_index_add(ap, start, a.opcode, a.packet_word, 1);
    if (ap->index >= 0 && ap_index_room(ap) < 4) {
        if ((rc = ap_index_flush(ctx, ap, req)) != 0) return rc;
        ap_index_start(ap);
    }
    if (req->op == NAND_OP_APPEND && a.lvec_count < 3 && g.packet_size) {
        nand_log_vector& v = a.lvec[a.lvec_count++];
        v.erase_block = ap->block;
        v.first_packet = static_cast<std::uint32_t>((start - g.header_size) / g.packet_size);
        v.packet_count = req->data_kind == NAND_DATA_PACKETS
                             ? packets
                             : static_cast<std::uint32_t>((host + end_pad) / g.packet_size);
    }
    cur->dma += host;
    cur->word = (cur->word + packets) & 0x00FF'FFFF'FFFF'FFFFull;
    return 0;
}

int issue_append(nand_dev* nd, nand_request* req, issue_context* ctx) {
    nand_bdev* b = nand_bdev_of(nd);
    nand_op_append& a = req->params.append;
    append_point* ap = a.ap ? a.ap : (b ? b->default_ap : nullptr);
    if (!ap || !ap->registered) return -EINVAL;
    a.lvec_count = 0;
    if (ap->block == 0xFFFF || ap->offset >= ap->area_end)
        if (int rc = reopen(ctx, ap, req); rc != 0)
            return 0;  // the open failed the request and the channel
    const log_geometry& g = ap->data_geometry;
    std::uint64_t c = a.length;
    if (req->data_kind == NAND_DATA_PACKETS)
        c = g.payload_size ? a.length / g.payload_size * g.packet_size : 0;
    std::uint64_t f = 0;
    if (req->flags & NAND_REQ_SPACE_FIELD)
        f = req->issue.space;
    else if (packets_kind(req))
        f = g.packet_size;
    else if (req->data_kind == NAND_DATA_RAW)
        f = a.length;
    append_cursor cur{0, a.packet_word & 0x00FF'FFFF'FFFF'FFFFull};
    const std::uint32_t l = index_entries(ap, req);
    for (;;) {
        // The position first follows a page that a flush padded out, so the
        // room, the padding and the reported location below are the card's.
        if (int rc = ap_sync_position(ctx, ap); rc != 0) return rc;
        const std::uint64_t h = (req->flags & NAND_REQ_SLOT_ALIGN) ? ap_to_slot(ap, ap->offset) : 0;
        const std::uint64_t e = (req->flags & NAND_REQ_PAD_END) && g.packet_size
                                    ? ap_to_slot(ap, ap->offset + h + c)
                                    : 0;
        const std::uint64_t x = index_space(ap, l);
        const std::uint64_t room = ap->area_end > ap->offset ? ap->area_end - ap->offset : 0;
        if (room >= c + x + e + h) {
            if (int rc = ap_put_fill(ctx, ap, req, h); rc != 0) return rc;
            if (int rc = write_piece(ctx, ap, req, c, true, &cur); rc != 0) return rc;
            break;
        }
        if (room < f + h + x) {
            if (ap->index >= 0 &&
                room < static_cast<std::uint64_t>(ap_index_packets_needed(ap)) * g.packet_size)
                ap_index_drop(ap);
            if (reopen(ctx, ap, req) != 0) break;  // the request carries the open's error
            continue;
        }
        // Split: what fits now, in whole packets, then the rest in a new block.
        std::uint64_t d = ap->area_end - (ap->offset + h + x);
        if (g.packet_size) d = d / g.packet_size * g.packet_size;
        if (d == 0 || d >= c) {
            if (reopen(ctx, ap, req) != 0) break;
            continue;
        }
        if (int rc = ap_put_fill(ctx, ap, req, h); rc != 0) return rc;
        if (int rc = write_piece(ctx, ap, req, d, false, &cur); rc != 0) return rc;
        c -= d;
        if (reopen(ctx, ap, req) != 0) break;
    }
    req->flags |= NAND_REQ_ISSUED;
    return 0;
}

int issue_open_ap(nand_dev* nd, nand_request* req) {
    nand_bdev* b = nand_bdev_of(nd);
    append_point* ap = req->params.ap_move.ap;
    if (!b || !ap) return -EINVAL;
    ap->data_geometry = b->geo.default_geometry;
    ap->footer = ap->index = -1;
    if (ap->flags & ap_flag_default) {
        if (b->default_ap && b->default_ap != ap) {
            nand_request* head = req->chain_head ? req->chain_head : req;
            head->chain_error = -ENODEV;
            return -ENODEV;
        }
        b->default_ap = ap;
    }
    ap->registered = true;
    req->flags |= NAND_REQ_ISSUED;
    return 0;
}

int issue_advance_ap(nand_request* req, issue_context* ctx) {
    append_point* ap = req->params.advance.ap;
    req->params.advance.closed = 0;
    if (ap && ap->block == req->params.advance.erase_block && ap->open) {
        req->params.advance.closed = 1;
        if (int rc = ap_block_close(ctx, ap, req); rc != 0) return rc;
    }
    req->flags |= NAND_REQ_ISSUED;
    return 0;
}

int issue_close_ap(nand_dev* nd, nand_request* req, issue_context* ctx) {
    nand_bdev* b = nand_bdev_of(nd);
    append_point* ap = req->params.ap_move.ap;
    if (!b || !ap) return -EINVAL;
    req->params.ap_move.erase_block = ap->block;
    if (int rc = ap_block_close(ctx, ap, req); rc != 0) return rc;
    ap->block = 0xFFFF;
    ap->offset = 0;
    ap->open = false;
    ap->registered = false;
    if (b->default_ap == ap) b->default_ap = nullptr;
    req->flags |= NAND_REQ_ISSUED;
    return 0;
}

}  // namespace

int nand_issue_append_op(nand_dev* nd, nand_request* req, issue_context* ctx) {
    switch (req->op) {
        case NAND_OP_APPEND: return issue_append(nd, req, ctx);
        case NAND_OP_OPEN_AP: return issue_open_ap(nd, req);
        case NAND_OP_ADVANCE_AP: return issue_advance_ap(req, ctx);
        case NAND_OP_CLOSE_AP: return issue_close_ap(nd, req, ctx);
        default: return -EOPNOTSUPP;
    }
}

}  // namespace qvo::driver
