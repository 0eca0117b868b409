// Append point block transitions: header at open, index records as they
// fill, index flush, padding and footer at close.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "driver/bdev/ap_write.h"
#include "driver/bdev/flush_window.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_issue.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/port/kqvo_le.h"

namespace qvo::driver {

namespace {

constexpr std::uint64_t eb_index_lba = 0xFF'FFFF'FFFF'7A00ull;
constexpr std::uint8_t system_opcode = 0xA0;
constexpr std::uint8_t data_opcode = 0x90;
constexpr std::uint32_t footer_reason_no_header = 0x80000;
constexpr std::uint32_t footer_reason_no_space = 0x100000;
constexpr std::size_t index_header_bytes = 40;

void fail_request(nand_request* req, int status) {
    if (req->status == 0) req->status = status;
    req->flags |= NAND_REQ_FAILED;
}

std::uint8_t* footer_of(append_point* ap) {
    return ap->footer >= 0 ? ap->ebf.buffers[ap->footer] : nullptr;
}
std::uint8_t* index_of(append_point* ap) {
    return ap->index >= 0 ? ap->ebi.buffers[ap->index] : nullptr;
}

void fill_map(kqvo_sgl* list, kqvo_sgl_map* map) {
    *map = kqvo_sgl_map{0,
                        list->total_bytes,
                        list->used,
                        0,
                        0,
                        list->used ? kqvo_sgl_entries(list) : nullptr,
                        list->used ? kqvo_sgl_entries(list) + list->used - 1 : nullptr};
}

}  // namespace

// A position left mid-page moves onto the next bank page when someone else
// closed that page (a flush pads the default append point's page).
int ap_sync_position(issue_context* ctx, append_point* ap) {
    flush_window* w = &ctx->issue->flush;
    bool ours, open_elsewhere;
    {
        std::lock_guard lock(w->lock);
        const bool open = w->open_mark != w->head;
        ours = open && w->write_pos.block == ap->block && w->write_pos.offset == ap->offset;
        open_elsewhere = open && !ours;
    }
    if (ours) return 0;
    if (open_elsewhere)
        if (int rc = nand_issue_pad_open_page(ap->nd, ctx->issue); rc != 0) return rc;
    bank_page page;
    if (nand_issue_locate(ap->nd, ap->block, ap->offset, &page) != 0)
        return 0;  // past the block: the caller's bounds decide
    // The card goes on at the next page's first byte; a caller that wants a
    // packet slot pads up to it from there.
    if (page.in_page != 0)
        ap->offset = page.page_offset + page.data_bytes;
    return 0;
}

namespace {

int advance(issue_context* ctx, append_point* ap, nand_request* req, std::uint64_t bytes) {
    media_position pos{ap->block, ap->offset};
    long done = flush_advance(ap->nd, &ctx->issue->flush, &pos, req, req ? req->flags : 0, bytes);
    ap->offset = pos.offset;
    return done < 0 ? static_cast<int>(done) : 0;
}

bool sys_indexed(std::uint64_t lba) {
    struct range {
        std::uint64_t base, count;
    } constexpr ranges[] = {
        {0xFF'FFFF'FFFC'0000ull, 0x20000},    // erase-block notes
        {0xFF'FFFF'FFFF'79D0ull, 0x30},       // erase, trim and atomic discard notes
        {0xFF'FFFF'FAF5'C000ull, 0x4000},     // unit descriptors
        {0xFF'FFFF'FEF7'0000ull, 0x1000000},  // validity bitmaps
    };
    for (const range& r : ranges)
        if (lba >= r.base && lba - r.base < r.count) return true;
    return false;
}

}  // namespace

std::uint64_t ap_to_slot(const append_point* ap, std::uint64_t offset) {
    const std::uint64_t header = ap->data_geometry.header_size,
                        packet = ap->data_geometry.packet_size;
    if (!packet || offset <= header) return offset < header ? header - offset : 0;
    std::uint64_t into = (offset - header) % packet;
    return into ? packet - into : 0;
}

int ap_put_fill(issue_context* ctx, append_point* ap, nand_request* req, std::uint64_t bytes) {
    if (bytes == 0) return 0;
    if (int rc = ap_sync_position(ctx, ap); rc != 0) return rc;
    hcq_stream* s = &ctx->stream;
    const std::uint32_t tag = s->tag_word;
    if (!req) s->tag_word = hcq_untagged;
    hcq_write_bytes(s, hcq_fill, static_cast<std::uint32_t>(bytes));
    s->tag_word = tag;
    ctx->issue->bytes_written.fetch_add(bytes);
    return advance(ctx, ap, req, bytes);
}

int ap_put_host(issue_context* ctx, append_point* ap, kqvo_sgl* list, const kqvo_sgl_map* map,
                std::uint32_t dma_start, std::uint64_t bytes) {
    if (bytes == 0) return 0;
    if (int rc = ap_sync_position(ctx, ap); rc != 0) return rc;
    hcq_write_bytes(&ctx->stream, hcq_host, static_cast<std::uint32_t>(bytes));
    hcq_dma_range(&ctx->stream, list, map, false, dma_start,
                  dma_start + static_cast<std::uint32_t>(bytes));
    ctx->issue->bytes_written.fetch_add(bytes);
    return advance(ctx, ap, nullptr, bytes);
}

int ap_put_packets(issue_context* ctx, append_point* ap, kqvo_sgl* list, const kqvo_sgl_map* map,
                   std::uint32_t dma_start, std::uint8_t opcode, std::uint64_t word,
                   std::uint32_t count, const log_geometry& g) {
    if (count == 0) return 0;
    if (int rc = ap_sync_position(ctx, ap); rc != 0) return rc;
    hcq_write_packets(&ctx->stream, opcode, word, g.payload_size, count);
    const std::uint32_t host = count * g.payload_size;
    hcq_dma_range(&ctx->stream, list, map, false, dma_start, dma_start + host);
    const std::uint64_t media = static_cast<std::uint64_t>(count) * g.packet_size;
    ctx->issue->bytes_written.fetch_add(media);
    return advance(ctx, ap, nullptr, media);
}

// ---- index records ----

std::uint32_t ap_index_capacity(const append_point* ap) {
    const std::uint64_t b = ap->index_packets;
    const std::uint64_t entries = b * ap->data_geometry.payload_size / 8;
    return entries > 5 ? static_cast<std::uint32_t>(entries - 5) : 0;
}

std::uint32_t ap_index_used(const append_point* ap) {
    return ap->index >= 0 ? le_get<std::uint32_t>(ap->ebi.buffers[ap->index], 12) : 0;
}

std::uint32_t ap_index_room(const append_point* ap) {
    return ap->index >= 0 ? ap_index_capacity(ap) - ap_index_used(ap) : 0;
}

std::uint32_t ap_index_packets_needed(const append_point* ap) {
    const std::uint32_t payload = ap->data_geometry.payload_size;
    const std::uint32_t used = ap_index_used(ap);
    return used && payload ? (used * 8 + index_header_bytes + payload - 1) / payload : 0;
}

bool ap_index_wants(const append_point* ap, std::uint8_t opcode, std::uint64_t lba) {
    if (ap->index < 0) return false;
    if (ap->index_mode == 1) return true;
    return (opcode & 0xF0) == system_opcode && sys_indexed(lba);
}

void ap_index_start(append_point* ap) {
    std::uint8_t* footer = footer_of(ap);
    if (ap->index_mode == 0 ||
        (footer && (le_get<std::uint32_t>(footer, 12) & ap_footer_incomplete)))
        return;
    const std::uint32_t payload = ap->data_geometry.payload_size;
    ap->index_packets = payload && ap->ebi.size > 8184 ? (ap->ebi.size - 8184) / payload : 0;
    std::int32_t idx = ap_index_capacity(ap) >= 8 ? ioc_buffer_take(&ap->ebi) : -1;
    if (idx < 0) {
        if (footer)
            le_put<std::uint32_t>(footer, 12,
                                    le_get<std::uint32_t>(footer, 12) | ap_footer_incomplete);
        return;
    }
    ap->index = idx;
    std::uint8_t* r = ap->ebi.buffers[idx];
    std::memset(r, 0, static_cast<std::size_t>(ap->index_packets) * payload);
    const std::uint16_t n = footer ? le_get<std::uint16_t>(footer, 18) : 0;
    if (footer) le_put<std::uint16_t>(footer, 20, static_cast<std::uint16_t>(ap->index_packets));
    r[0] = 2;
    r[1] = 1;
    le_put<std::uint16_t>(r, 2, ap->block);
    le_put<std::uint32_t>(r, 8, ap_index_capacity(ap));
    le_put<std::uint32_t>(r, 16, ap->data_geometry.packet_size);
    le_put<std::uint32_t>(r, 20, static_cast<std::uint32_t>(ap->offset / 8));
    if (footer)
        le_put<std::uint64_t>(r, 24,
                                le_get<std::uint64_t>(footer, 24 + 8 * (n % ap_footer_slots)));
    le_put<std::uint16_t>(r, 32, n);
    le_put<std::uint16_t>(r, 34,
                            static_cast<std::uint16_t>(ap->data_geometry.packet_size - payload));
    le_put<std::uint32_t>(r, 36, 0xFFFFFFFF);
}

void ap_index_add(append_point* ap, std::uint64_t position, std::uint8_t opcode, std::uint64_t lba,
                  std::uint32_t count) {
    std::uint8_t* r = index_of(ap);
    if (!r || count == 0) return;
    std::uint32_t used = le_get<std::uint32_t>(r, 12);
    const std::uint32_t at = static_cast<std::uint32_t>(position / 8);
    const bool expected = le_get<std::uint32_t>(r, 36) == at;
    auto put = [&](std::uint64_t entry) {
        if (used < ap_index_capacity(ap))
            le_put<std::uint64_t>(r, index_header_bytes + 8 * used++, entry);
    };
    std::uint8_t top = opcode;
    if (expected && opcode == data_opcode && count >= 2 && count <= 128) {
        top = static_cast<std::uint8_t>(count - 1);
    } else if (!expected || count >= 2) {
        put(static_cast<std::uint64_t>(ap_index_run_marker) << 56 |
            static_cast<std::uint64_t>(count & 0xFFFF) << 32 | at);
    }
    put(static_cast<std::uint64_t>(top) << 56 | (lba & 0x00FF'FFFF'FFFF'FFFFull));
    le_put<std::uint32_t>(r, 12, used);
    le_put<std::uint32_t>(
        r, 36, at + static_cast<std::uint32_t>(count * ap->data_geometry.packet_size / 8));
}

void ap_index_drop(append_point* ap) {
    std::uint8_t* footer = footer_of(ap);
    if (ap->index >= 0 && ap_index_used(ap) && footer)
        le_put<std::uint32_t>(footer, 12,
                                le_get<std::uint32_t>(footer, 12) | ap_footer_incomplete);
    ioc_buffer_release(&ap->ebi, ap->index);
    ap->index = -1;
}

int ap_index_flush(issue_context* ctx, append_point* ap, nand_request* req) {
    if (ap->index < 0) return 0;
    const std::uint32_t p = ap_index_packets_needed(ap);
    if (p == 0) {
        ioc_buffer_release(&ap->ebi, ap->index);
        ap->index = -1;
        return 0;
    }
    // The record goes onto the packet grid of the log, as p system packets.
    const log_geometry& g = ap->geometry;
    const std::uint64_t pad = ap_to_slot(ap, ap->offset);
    if (ap->offset + pad + static_cast<std::uint64_t>(p) * g.packet_size > ap->area_end) {
        ap_index_drop(ap);
        return 0;  // no room: the footer says the index is incomplete
    }
    if (int rc = ap_put_fill(ctx, ap, req, pad); rc != 0) return rc;
    const std::uint64_t position = ap->offset;
    kqvo_sgl_map* map = ap->ebi.maps[ap->index];
    fill_map(ap->ebi.lists[ap->index], map);
    req->flags |= NAND_REQ_HOLDS_INDEX;
    req->issue.index_buffers |= 1u << ap->index;
    req->issue.held_ap = ap;
    const std::int32_t idx = ap->index;
    ap->index = -1;
    if (int rc =
            ap_put_packets(ctx, ap, ap->ebi.lists[idx], map, 0, system_opcode, eb_index_lba, p, g);
        rc != 0) {
        ctrl_print(ctrl_error, "%s: Unable to map dma for eb indices.\n", ap->nd->name);
        return rc;
    }
    if (std::uint8_t* footer = footer_of(ap)) {
        const std::uint16_t n = le_get<std::uint16_t>(footer, 18);
        const std::size_t slot = 24 + 8 * (n % ap_footer_slots);
        le_put<std::uint16_t>(footer, slot, n);
        le_put<std::uint16_t>(footer, slot + 2, static_cast<std::uint16_t>(p));
        le_put<std::uint32_t>(footer, slot + 4, static_cast<std::uint32_t>(position / 8));
        le_put<std::uint16_t>(footer, 22, ap_footer_slots);
        le_put<std::uint16_t>(footer, 18, static_cast<std::uint16_t>(n + 1));
    }
    return 0;
}

// ---- open and close ----

int ap_block_open(issue_context* ctx, append_point* ap, nand_request* req) {
    nand_dev* nd = ap->nd;
    nand_bdev* b = nand_bdev_of(nd);
    const std::int32_t idx = ioc_buffer_take(&ap->ebo);
    if (idx < 0) {
        ctrl_print(ctrl_error, "%s: out of EB header buffers -- failing channel\n", nd->name);
        fail_request(req, -EIO);
        channel_fail(nd, footer_reason_no_header);
        return -EIO;
    }
    const std::uint16_t previous = ap->block;
    const std::uint64_t previous_offset = ap->offset;
    std::uint16_t block = 0xFFFF;
    std::uint32_t h = 0;
    int rc = b && b->hooks.alloc_erased_eb
                 ? b->hooks.alloc_erased_eb(b->hooks.ctx, ap, &block, ap->ebo.buffers[idx],
                                            ap->ebo.size, &h)
                 : -ENOTTY;
    if (rc == 0 && (!leb_get(nd, block) || h > ap->ebo.size)) rc = -EINVAL;
    if (rc != 0) {
        ctrl_print(ctrl_error,
                   "%s: Out of space for request (%d) (transition started at %u+%llu)\n", nd->name,
                   rc, static_cast<unsigned>(previous),
                   static_cast<unsigned long long>(previous_offset));
        ioc_buffer_release(&ap->ebo, idx);
        ap->offset = 0;
        ap->open = false;
        ap->block = 0xFFFF;
        fail_request(req, rc);
        channel_fail(nd, footer_reason_no_space);
        return rc;
    }
    ap->block = block;
    ap->offset = 0;
    ap->open = true;
    ap->index_mode = b->index_mode;
    ap->area_end = leb_packet_area_end(nd, block, ap->geometry);
    req->flags |= NAND_REQ_HOLDS_HEADER;
    req->issue.header_buffers |= 1u << idx;
    req->issue.held_ap = ap;
    fill_map(ap->ebo.lists[idx], ap->ebo.maps[idx]);
    if ((rc = ap_put_host(ctx, ap, ap->ebo.lists[idx], ap->ebo.maps[idx], 0, h)) != 0) {
        ctrl_print(ctrl_error, "%s: Unable to map dma for eb header indices.\n", nd->name);
        ap->offset = 0;
        ap->open = false;
        ap->block = 0xFFFF;
        fail_request(req, rc);
        channel_fail(nd, 0);
        return rc;
    }
    // The first record of the stream starts at the data grid's first slot.
    if (std::uint64_t to_grid = ap_to_slot(ap, ap->offset); to_grid)
        ap_put_fill(ctx, ap, req, to_grid);
    // Footer buffer for this block, then its first index record.
    ap->footer = ap->geometry.tail_reserve && ap->geometry.tail_reserve <= ap->ebf.size
                     ? ioc_buffer_take(&ap->ebf)
                     : -1;
    if (std::uint8_t* f = footer_of(ap)) {
        std::memset(f, 0, ap->geometry.tail_reserve);
        f[0] = 0x85;
        f[1] = 0xFF;
        le_put<std::uint16_t>(f, 2, 0xFFFF);
        le_put<std::uint32_t>(f, 4, 0xFAF60000u + block);
        f[8] = 2;
    }
    ap_index_start(ap);
    return 0;
}

namespace {

int pad_to_index_group(issue_context* ctx, append_point* ap, nand_request* req) {
    nand_bdev* b = nand_bdev_of(ap->nd);
    if (!b || b->index_group_pages == 0 || ap->offset >= ap->area_end) return 0;
    const std::uint32_t g = b->geo.banks * b->index_group_pages;
    leb_page_addr at;
    leb_offset_to_page(ap->nd, leb_addr{ap->offset, ap->block}, &at);
    std::uint32_t next = at.offset == 0 ? at.page : at.page + 1;
    next = (next + g - 1) / g * g;
    std::uint64_t target =
        next >= b->geo.block_num_pages ? ap->area_end : leb_page_offset(ap->nd, ap->block, next);
    target = std::min(target, ap->area_end);
    return target > ap->offset ? ap_put_fill(ctx, ap, req, target - ap->offset) : 0;
}

int footer_write(issue_context* ctx, append_point* ap, nand_request* req) {
    std::uint8_t* f = footer_of(ap);
    if (!f) return 0;
    nand_bdev* b = nand_bdev_of(ap->nd);
    const std::uint32_t tail = ap->geometry.tail_reserve;
    // Only a close that reaches the last bank page writes the footer: the
    // padding to the end of the packet area stays inside that page.
    bank_page at, end;
    bool fits = ap->offset <= ap->area_end &&
                nand_issue_locate(ap->nd, ap->block, ap->offset, &at) == 0 &&
                nand_issue_locate(ap->nd, ap->block, ap->area_end, &end) == 0 &&
                at.page + 1u == b->geo.block_num_pages && end.page == at.page &&
                end.data_bytes - end.in_page >= tail;
    if (!fits) {
        ioc_buffer_release(&ap->ebf, ap->footer);
        ap->footer = -1;
        return 0;
    }
    if (leb_state* l = leb_get(ap->nd, ap->block))
        l->index_units = static_cast<std::uint32_t>(le_get<std::uint16_t>(f, 20)) *
                         le_get<std::uint16_t>(f, 18);
    const std::int32_t idx = ap->footer;
    req->flags |= NAND_REQ_HOLDS_FOOTER;
    req->issue.footer_buffers |= 1u << idx;
    req->issue.held_ap = ap;
    ap->footer = -1;
    if (int rc = ap_put_fill(ctx, ap, req, ap->area_end - ap->offset); rc != 0) return rc;
    fill_map(ap->ebf.lists[idx], ap->ebf.maps[idx]);
    if (int rc = ap_put_host(ctx, ap, ap->ebf.lists[idx], ap->ebf.maps[idx], 0, tail); rc != 0) {
        ctrl_print(ctrl_error, "%s: Unable to map dma for eb footer indices.\n", ap->nd->name);
        return rc;
    }
    return 0;
}

// Pads the rest of the open bank page so it is programmed.
void finish_page(issue_context* ctx, append_point* ap) {
    flush_window* w = &ctx->issue->flush;
    {
        std::lock_guard lock(w->lock);
        if (w->open_mark == w->head || w->write_pos.block != ap->block ||
            w->write_pos.offset != ap->offset)
            return;
    }
    if (nand_issue_pad_open_page(ap->nd, ctx->issue) == 0) {
        std::lock_guard lock(w->lock);
        ap->offset = w->write_pos.offset;
    }
}

}  // namespace

int ap_block_close(issue_context* ctx, append_point* ap, nand_request* req) {
    if (ap->block == 0xFFFF) return 0;
    int rc = ap_index_flush(ctx, ap, req);
    if (rc == 0) rc = pad_to_index_group(ctx, ap, req);
    if (rc == 0) rc = footer_write(ctx, ap, req);
    if (rc != 0) {
        ioc_buffer_release(&ap->ebf, ap->footer);
        ap->footer = -1;
        ap->block = 0xFFFF;
        ap->offset = 0;
        ap->open = false;
        fail_request(req, rc);
        channel_fail(ap->nd, 0);
        return rc;
    }
    finish_page(ctx, ap);
    ap->offset = std::max<std::uint64_t>(ap->offset, leb_capacity_cached(ap->nd, ap->block));
    if (ap->footer >= 0) {
        ioc_buffer_release(&ap->ebf, ap->footer);
        ap->footer = -1;
    }
    if (leb_state* l = leb_get(ap->nd, ap->block); l && (l->flags & leb_flag_attention)) {
        nand_bdev* b = nand_bdev_of(ap->nd);
        if (b && b->hooks.block_urgent)
            b->hooks.block_urgent(b->hooks.ctx, ap->block);
        else
            std::atomic_ref(l->flags).fetch_or(leb_flag_scan);
    }
    ap->open = false;
    return 0;
}

}  // namespace qvo::driver
