#include "driver/bdev/nand_issue_ops.h"

#include <algorithm>
#include <cerrno>

#include "driver/bdev/ctrl_cmd_requests.h"
#include "driver/bdev/flush_window.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_issue.h"
#include "driver/bdev/nand_request.h"
#include "driver/ctrl/bank_cmd.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/nand_cmd.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ctrl/nand_read.h"

namespace qvo::driver {

namespace {

// The encoders' view of one erase block, built from its per-bank layout.
struct block_view {
    nand_cmd_bank banks[leb_max_banks] = {};
    nand_cmd_block block;
};

bool make_view(nand_dev* nd, std::uint16_t number, block_view* v)
{
    leb_state* l = leb_get(nd, number);
    if (!l)
        return false;
    for (unsigned b = 0; b < leb_max_banks; ++b) {
        const leb_bank_layout& bl = l->bank_layouts[b];
        v->banks[b] = {bl.mask, bl.use_mask, bl.use_pads, bl.parity_pad, {bl.plane0_bytes, bl.plane1_bytes}};
    }
    v->block.number = number;
    v->block.banks = v->banks;
    v->block.media_state = &l->media_state;
    v->block.last_page = nullptr;
    return true;
}

unsigned banks_of(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    return b && b->geo.banks ? b->geo.banks : 1;
}

std::uint32_t page_data_bytes(nand_dev* nd, std::uint16_t block, std::uint32_t page)
{
    leb_state* l = leb_get(nd, block);
    return l ? l->bank_layouts[page % banks_of(nd) % leb_max_banks].data_bytes : 0;
}

std::uint32_t block_pages(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    return b ? b->geo.block_num_pages : 0;
}

void fail(nand_request* req, int status)
{
    if (req->status == 0)
        req->status = status;
    req->flags |= NAND_REQ_FAILED;
}

// Opens a window record for the page holding `pos` unless one is open for
// it; a page left open elsewhere is padded to its end and closed first.
int open_if_none(nand_dev* nd, nand_issue* is, const media_position& pos, std::uint64_t flags)
{
    flush_window* w = &is->flush;
    bank_page page;
    if (int rc = nand_issue_locate(nd, pos.block, pos.offset, &page); rc != 0)
        return rc;
    bool open_elsewhere = false;
    {
        std::lock_guard lock(w->lock);
        if (w->open_mark != w->head) {
            const flush_record& open = w->records[flush_index(w->head - 1)];
            if (open.block == pos.block && open.page == page.page && w->write_pos.offset == pos.offset)
                return 0;
            open_elsewhere = true;
        }
    }
    if (open_elsewhere)
        if (int rc = nand_issue_pad_open_page(nd, is); rc != 0)
            return rc;
    return flush_open(nd, w, pos.block, page, flags);
}

int issue_page_program(nand_dev* nd, nand_request* req, issue_context* ctx)
{
    const nand_op_page_program& p = req->params.program;
    flush_window* w = &ctx->issue->flush;
    media_position pos{p.erase_block, p.erase_block == leb_none ? 0 : leb_page_offset(nd, p.erase_block, p.page)};
    if (int rc = open_if_none(nd, ctx->issue, pos, req->flags); rc != 0)
        return rc;
    ctx->issue->bytes_written.fetch_add(p.length);
    nd->physical_bytes_written += p.length;  // the card's media totals (information requests)
    if (req->data_kind == NAND_DATA_FILL) {
        hcq_write_bytes(&ctx->stream, hcq_fill, p.length);
    } else {
        hcq_write_bytes(&ctx->stream, hcq_host, p.length);
        if (int rc = hcq_dma_range(&ctx->stream, req->sgl, req->issue.active_map, false, 0, p.length); rc != 0)
            nand_hw_request_dump(req, "bad dma: ");
    }
    long advanced = flush_advance(nd, w, &pos, req, req->flags, p.length);
    if (advanced < 0)
        return static_cast<int>(advanced);
    ctx->issue->stats.programs_issued.fetch_add(1);
    req->flags |= NAND_REQ_ISSUED;
    return 0;
}

int issue_erase(nand_dev* nd, nand_request* req, issue_context* ctx)
{
    const std::uint16_t number = req->params.erase.erase_block;
    block_view v;
    if (!make_view(nd, number, &v))
        return -EINVAL;
    if (*v.block.media_state != leb_erased_partial)
        leb_set_media_state(nd, number, leb_erased_partial);
    nand_erase_commands(&nd->cmd.queue, nd, &ctx->track->cmd, v.block);
    flush_window* w = &ctx->issue->flush;
    {
        std::lock_guard lock(w->lock);
        for (unsigned b = 0; b < 8 && b < w->program_counters.size(); ++b)
            req->issue.bank_counters[b] = w->program_counters[b];
    }
    req->flags |= NAND_REQ_ISSUED;
    return 0;
}

// One bank page of a read: the NAND read of `bytes` data bytes at `in_page`,
// then the skips and deliveries that fall into it.
struct read_plan {
    std::uint32_t lead = 0;     // bytes to skip before the delivery
    std::uint32_t deliver = 0;  // bytes to deliver to host memory (media bytes of packets)
    std::uint32_t trail = 0;    // bytes to skip after it
    std::uint32_t dma_done = 0; // host bytes described so far
    std::uint32_t stream = 0;   // packets: media bytes of the packet run passed so far
};

// Packets: `media` bytes of the packet run in this bank page. Whole packets
// are checked against their labels and their payloads delivered; a packet
// cut by the page end has its label skipped and its payload delivered raw
// on both sides. Returns the host bytes delivered.
std::uint32_t read_packet_bytes(hcq_stream* s, nand_request* req, read_plan* plan, std::uint32_t media)
{
    const std::uint32_t packet = req->geometry.packet_size, payload = req->geometry.payload_size;
    const std::uint32_t label = packet - payload;
    std::uint32_t host = 0;
    auto part = [&](std::uint32_t n) {  // bytes [into, into + n) of one packet, raw
        std::uint32_t into = plan->stream % packet;
        std::uint32_t skip = into < label ? std::min(label - into, n) : 0;
        hcq_read_bytes(s, hcq_skip, skip);
        hcq_read_bytes(s, hcq_host, n - skip);
        host += n - skip;
        plan->stream += n;
        media -= n;
    };
    if (plan->stream % packet && media)
        part(std::min(media, packet - plan->stream % packet));
    if (std::uint32_t whole = media / packet) {
        const std::uint64_t lba = req->params.read.first_lba + plan->stream / packet;
        hcq_read_packets(s, req->params.read.opcode, lba, payload, whole);
        host += whole * payload;
        plan->stream += whole * packet;
        media -= whole * packet;
    }
    if (media)
        part(media);
    return host;
}

int issue_read(nand_dev* nd, nand_request* req, issue_context* ctx)
{
    const nand_op_read& r = req->params.read;
    hcq_stream* s = &ctx->stream;
    req->issue.page_commands = 0;
    req->issue.group_count = 0;
    if (req->data_kind == NAND_DATA_ZEROS) {
        for (std::uint32_t done = 0; done < r.length;) {
            std::uint32_t piece = std::min<std::uint32_t>(r.length - done, 0x7FFFFF8);
            hcq_read_bytes(s, hcq_fill, piece);
            hcq_dma_range(s, req->sgl, req->issue.active_map, true, done, done + piece);
            done += piece;
        }
        hcq_mark_last(s);
        nand_command_end(&nd->cmd.queue);
        ++req->issue.group_count;
        req->flags |= NAND_REQ_ISSUED;
        return 0;
    }
    if (req->data_kind != NAND_DATA_RAW && req->data_kind != NAND_DATA_CHECK_READ &&
        req->data_kind != NAND_DATA_PACKETS)
        return -EIO;
    block_view v;
    if (!make_view(nd, r.erase_block, &v))
        return -EINVAL;
    nand_bdev* b = nand_bdev_of(nd);
    const std::uint32_t chunk = b->geo.ecc_chunk_size ? b->geo.ecc_chunk_size : 1;
    const std::uint32_t chunk_raw = std::max(b->geo.ecc_chunk_size_raw, chunk);
    const std::uint32_t unit = nand_vstripe_data_bytes(nd);

    const std::uint32_t m = static_cast<std::uint32_t>(r.offset % unit);
    std::uint64_t h = r.media_bytes + m;
    const std::uint32_t z = h % unit ? static_cast<std::uint32_t>(unit - h % unit) : 0;
    h += z;
    req->issue.ecc_chunks = static_cast<std::uint32_t>(h / chunk);
    leb_page_addr at;
    leb_offset_to_page(nd, leb_addr{r.offset - m, r.erase_block}, &at);

    read_plan plan{m, req->data_kind == NAND_DATA_PACKETS ? r.media_bytes : r.length, z, 0};
    if (req->data_kind == NAND_DATA_CHECK_READ && r.length > 8) {
        plan.lead += r.length - 8;  // only the last 8 bytes are wanted
        plan.deliver = 8;
    }
    std::uint32_t page = at.page;
    std::uint32_t in_page = at.offset;
    while (h > 0) {
        if (page >= block_pages(nd))
            return -EINVAL;
        std::uint32_t data = page_data_bytes(nd, r.erase_block, page);
        if (data <= in_page)
            return -EINVAL;
        auto bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(h, data - in_page));
        std::uint32_t raw = bytes + (chunk_raw - chunk) * (bytes / chunk);
        ctx->track->cmd.flags = req->flags;
        nand_read_commands(nd, &ctx->track->cmd, v.block, nand_media_address(r.erase_block, page, in_page), raw);
        ++req->issue.page_commands;
        // A read that rebuilds a pad from parity reads whole rows: the
        // codewords it fetches around the range are dropped.
        const nand_cmd_request& cmd = ctx->track->cmd;
        const nand_xfer_record* rec = cmd.record_count ? &cmd.records[cmd.record_count - 1] : nullptr;
        const std::uint32_t codeword_data = nd->cmd.geo.codeword_data_bytes;
        hcq_read_bytes(s, hcq_skip, rec ? rec->codewords_before * codeword_data : 0);

        std::uint32_t left = bytes;
        std::uint32_t skip = std::min(plan.lead, left);
        hcq_read_bytes(s, hcq_skip, skip);
        plan.lead -= skip;
        left -= skip;
        std::uint32_t give = 0;
        if (req->data_kind == NAND_DATA_PACKETS) {
            std::uint32_t media = std::min(plan.deliver, left);
            give = read_packet_bytes(s, req, &plan, media);
            plan.deliver -= media;
            left -= media;
        } else {
            give = std::min(plan.deliver, left);
            hcq_read_bytes(s, hcq_host, give);
            plan.deliver -= give;
            left -= give;
        }
        std::uint32_t tail = std::min(plan.trail, left);
        hcq_read_bytes(s, hcq_skip, tail);
        plan.trail -= tail;
        hcq_read_bytes(s, hcq_skip, rec ? rec->codewords_after * codeword_data : 0);
        if (give) {
            std::uint32_t start = plan.dma_done;
            plan.dma_done += give;
            if (hcq_dma_range(s, req->sgl, req->issue.active_map, true, start, plan.dma_done) != 0)
                nand_hw_request_dump(req, "bad dma: ");
        }
        nand_command_end(&nd->cmd.queue);
        if (give) {
            hcq_mark_last(s);
            ++req->issue.group_count;
        }
        h -= bytes;
        ++page;
        in_page = 0;
    }
    ctx->issue->bytes_read.fetch_add(r.length);
    nd->physical_bytes_read += r.length;
    req->flags |= NAND_REQ_ISSUED;
    return 0;
}

// The stretches of a masked page read's bank page, as runs of equal mask
// bits: deliver or skip, bytes. On bank page 0 the block header area is
// skipped first; stretch i is then the i-th packet slot (or the part of a
// slot the page begins or ends with).
struct masked_runs {
    struct run {
        bool deliver;
        std::uint32_t bytes;
    };
    run runs[2 * 2048 + 4];
    unsigned count = 0;

    void add(bool deliver, std::uint32_t bytes) {
        if (!bytes) return;
        if (count && runs[count - 1].deliver == deliver)
            runs[count - 1].bytes += bytes;
        else
            runs[count++] = {deliver, bytes};
    }
};

void masked_runs_build(const nand_request* req, std::uint64_t page_start, std::uint32_t data,
                       masked_runs* out) {
    const nand_op_masked_read& m = req->params.masked;
    const log_geometry& g = req->geometry;
    std::uint32_t pos = 0;
    if (m.page == 0) {
        pos = std::min(g.header_size, data);
        out->add(false, pos);
    }
    for (std::uint32_t bit = 0; pos < data; ++bit) {
        const std::uint64_t at = page_start + pos;
        const std::uint32_t into =
            at > g.header_size ? static_cast<std::uint32_t>((at - g.header_size) % g.packet_size)
                               : 0;
        const std::uint32_t len = std::min(g.packet_size - into, data - pos);
        out->add(bit < 8 * 256 && (m.page_buffer[bit / 8] >> (bit % 8) & 1), len);
        pos += len;
    }
}

int issue_masked_read(nand_dev* nd, nand_request* req, issue_context* ctx) {
    const nand_op_masked_read& m = req->params.masked;
    block_view v;
    if (!make_view(nd, m.erase_block, &v) || !req->geometry.packet_size) return -EINVAL;
    const std::uint32_t data = page_data_bytes(nd, m.erase_block, m.page);
    if (!data) return -EINVAL;
    static thread_local masked_runs runs;
    runs.count = 0;
    masked_runs_build(req, leb_page_offset(nd, m.erase_block, m.page), data, &runs);
    std::uint32_t delivered = 0;
    for (unsigned i = 0; i < runs.count; ++i)
        delivered += runs.runs[i].deliver ? runs.runs[i].bytes : 0;
    if (delivered != m.length) return -EINVAL;
    if (delivered == 0) {
        req->flags |= NAND_REQ_ISSUED;  // nothing wanted: nothing read
        return 0;
    }
    // The page read covers only the vstripes that hold delivered bytes.
    const std::uint32_t unit = nand_vstripe_data_bytes(nd);
    std::uint32_t start = 0, end = data;
    if (!runs.runs[0].deliver) {
        start = runs.runs[0].bytes / unit * unit;
        runs.runs[0].bytes -= start;
    }
    masked_runs::run& last = runs.runs[runs.count - 1];
    if (!last.deliver) {
        const std::uint32_t cut = last.bytes / unit * unit;
        last.bytes -= cut;
        end -= cut;
    }
    nand_bdev* b = nand_bdev_of(nd);
    const std::uint32_t chunk = b->geo.ecc_chunk_size ? b->geo.ecc_chunk_size : 1;
    const std::uint32_t chunk_raw = std::max(b->geo.ecc_chunk_size_raw, chunk);
    const std::uint32_t bytes = end - start;
    req->issue.ecc_chunks = bytes / chunk;
    ctx->track->cmd.flags = req->flags;
    nand_read_commands(nd, &ctx->track->cmd, v.block,
                       nand_media_address(m.erase_block, m.page, start),
                       bytes + (chunk_raw - chunk) * (bytes / chunk));
    req->issue.page_commands = 1;
    const nand_cmd_request& cmd = ctx->track->cmd;
    const nand_xfer_record* rec = cmd.record_count ? &cmd.records[cmd.record_count - 1] : nullptr;
    const std::uint32_t codeword_data = nd->cmd.geo.codeword_data_bytes;
    hcq_stream* s = &ctx->stream;
    hcq_read_bytes(s, hcq_skip, rec ? rec->codewords_before * codeword_data : 0);
    for (unsigned i = 0; i < runs.count; ++i)
        hcq_read_bytes(s, runs.runs[i].deliver ? hcq_host : hcq_skip, runs.runs[i].bytes);
    hcq_read_bytes(s, hcq_skip, rec ? rec->codewords_after * codeword_data : 0);
    if (hcq_dma_range(s, req->sgl, req->issue.active_map, true, 0, m.length) != 0)
        nand_hw_request_dump(req, "bad dma: ");
    nand_command_end(&nd->cmd.queue);
    hcq_mark_last(s);
    req->issue.group_count = 1;
    ctx->issue->bytes_read.fetch_add(m.length);
    nd->physical_bytes_read += bytes;
    req->flags |= NAND_REQ_ISSUED;
    return 0;
}

// The command's entries onto the queue as built (byte-wise ones as four
// single-byte writes); each doorbell is counted for its bank so the request
// finishes when the bank reports it run.
int issue_binary(nand_dev* nd, nand_request* req)
{
    const nand_op_binary& bin = req->params.binary;
    const auto* entries = static_cast<const std::uint8_t*>(bin.commands);
    if (!entries && bin.command_count)
        return -EINVAL;
    for (std::uint32_t i = 0; i < bin.command_count; ++i) {
        const std::uint8_t* e = entries + i * binary_entry_bytes;
        cmd_entry c{};
        std::memcpy(&c.value, e, 4);
        std::memcpy(&c.address, e + 4, 4);
        c.byte_split = e[8] != 0;
        ctrl_cmd_queue_append(nd, &c, 1);
        if (c.address == 0x8000 + bank_doorbell)  // in the controller window
            ++nd->cmd.queue.issue_count[(c.value >> 28) % nand_cmd_max_banks];
    }
    req->flags |= NAND_REQ_ISSUED;
    return 0;
}

}  // namespace

std::uint32_t nand_vstripe_data_bytes(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || !b->geo.ecc_chunk_size)
        return 8;
    std::uint32_t raw = b->geo.ecc_chunk_size_raw ? b->geo.ecc_chunk_size_raw : b->geo.ecc_chunk_size;
    std::uint32_t chunks = b->geo.vstripe_size ? b->geo.vstripe_size / raw : 1;
    return (chunks ? chunks : 1) * b->geo.ecc_chunk_size;
}

int nand_issue_locate(nand_dev* nd, std::uint16_t block, std::uint64_t offset, bank_page* out)
{
    if (!leb_get(nd, block))
        return -EINVAL;
    leb_page_addr at;
    leb_offset_to_page(nd, leb_addr{offset, block}, &at);
    if (at.page >= block_pages(nd))
        return -EINVAL;
    out->page = at.page;
    out->in_page = at.offset;
    out->data_bytes = page_data_bytes(nd, block, at.page);
    out->page_offset = leb_page_offset(nd, block, at.page);
    return out->data_bytes > out->in_page ? 0 : -EINVAL;
}

int nand_issue_pad_open_page(nand_dev* nd, nand_issue* issue)
{
    flush_window* w = &issue->flush;
    media_position pos;
    {
        std::lock_guard lock(w->lock);
        if (w->open_mark == w->head)
            return 0;
        pos = w->write_pos;
    }
    bank_page page;
    if (int rc = nand_issue_locate(nd, pos.block, pos.offset, &page); rc != 0)
        return rc;
    std::uint32_t rest = page.data_bytes - page.in_page;
    hcq_stream s;
    s.nd = nd;
    s.tagged = nd->cmd.queue.multi_queue != 0;  // filler of no request: the untagged word
    hcq_write_bytes(&s, hcq_fill, rest);
    long advanced = flush_advance(nd, w, &pos, nullptr, 0, rest);
    if (advanced < 0)
        return static_cast<int>(advanced);
    issue->stats.page_pads.fetch_add(1);
    issue->stats.page_pad_bytes.fetch_add(rest);
    return 0;
}

int nand_issue_request(nand_dev* nd, nand_request* req, issue_context* ctx)
{
    int rc = 0;
    switch (req->op) {
    case NAND_OP_UNINITIALIZED:
        ctrl_print(ctrl_info, "%s: Attempt to process uninitialized request\n", nd->name);
        break;
    case NAND_OP_ERASE: rc = issue_erase(nd, req, ctx); break;
    case NAND_OP_READ: rc = issue_read(nd, req, ctx); break;
    case NAND_OP_MASKED_PAGE_READ: rc = issue_masked_read(nd, req, ctx); break;
    case NAND_OP_PAGE_PROGRAM: rc = issue_page_program(nd, req, ctx); break;
    case NAND_OP_BARRIER: req->flags |= NAND_REQ_ISSUED; break;
    case NAND_OP_BINARY_COMMAND: rc = issue_binary(nd, req); break;
    case NAND_OP_APPEND:
    case NAND_OP_OPEN_AP:
    case NAND_OP_ADVANCE_AP:
    case NAND_OP_CLOSE_AP: rc = nand_issue_append_op(nd, req, ctx); break;
    default: rc = -EOPNOTSUPP; break;  // ops whose issue this channel does not carry
    }
    if (rc != 0)
        fail(req, rc);
    return rc;
}

}  // namespace qvo::driver
