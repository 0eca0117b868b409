// Builders of the append-point ops, appends and packet reads.
#include <cerrno>
#include <cstring>

#include "driver/bdev/append_point.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/bdev/nand_dispatch.h"
#include "driver/bdev/nand_request.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

namespace {

constexpr std::uint64_t flush_unless_powercut =
    NAND_REQ_FLUSH_UNLESS_POWERCUT | NAND_REQ_FLUSH_WAIT;
constexpr std::uint64_t flush_always = NAND_REQ_FLUSH_ALWAYS | NAND_REQ_FLUSH_WAIT;
constexpr std::uint32_t inline_record_bytes = sizeof(nand_request::inline_buf);

nand_request* take(nand_dev* nd, veltra_ioctx** ctx) {
    *ctx = nand_request_alloc(nd, NAND_ALLOC_MAY_SLEEP);
    return *ctx ? (*ctx)->req : nullptr;
}

std::uint64_t option_flags(int options) {
    std::uint64_t flags = 0;
    if (options & nand_opt_flush_always)
        flags |= flush_always;
    else if (options & nand_opt_flush)
        flags |= flush_unless_powercut;
    if (options & nand_opt_high_priority) flags |= NAND_REQ_HIGH_PRIORITY;
    if (options & nand_opt_groomer) flags |= NAND_REQ_GROOMER;
    return flags;
}

}  // namespace

int nand_open_append_point(append_point* ap) {
    veltra_ioctx* ctx;
    nand_request* req = take(ap->nd, &ctx);
    if (!req) return -ENOMEM;
    req->op = NAND_OP_OPEN_AP;
    req->flags |= flush_unless_powercut;
    req->geometry = ap->geometry;
    req->params.ap_move.ap = ap;
    return nand_request_submit_sync(ctx);
}

int nand_close_append_point(append_point* ap, std::uint16_t* out_block) {
    veltra_ioctx* ctx;
    nand_request* req = take(ap->nd, &ctx);
    if (!req) return -ENOMEM;
    req->op = NAND_OP_CLOSE_AP;
    req->flags |= flush_always;
    req->geometry = ap->geometry;
    req->params.ap_move.ap = ap;
    req->params.ap_move.erase_block = 0xFFFF;
    int status = nand_request_submit_wait(ctx);
    if (out_block) *out_block = req->params.ap_move.erase_block;
    nand_request_free(req);
    return status;
}

int nand_advance_append_point(append_point* ap, std::uint16_t block, bool* out_closed) {
    veltra_ioctx* ctx;
    nand_request* req = take(ap->nd, &ctx);
    if (!req) return -ENOMEM;
    req->op = NAND_OP_ADVANCE_AP;
    req->flags |= flush_unless_powercut;
    req->geometry = ap->geometry;
    req->params.advance.ap = ap;
    req->params.advance.erase_block = block;
    int status = nand_request_submit_wait(ctx);
    if (out_closed) *out_closed = req->params.advance.closed != 0;
    nand_request_free(req);
    return status;
}

int nand_request_setup_append(nand_request* req, append_point* ap, const void* record,
                              std::uint32_t length, int options) {
    if (length > inline_record_bytes || length < 8) return -EINVAL;
    if (record != req->inline_buf) std::memcpy(req->inline_buf, record, length);
    const std::uint8_t* r = req->inline_buf;
    req->op = NAND_OP_APPEND;
    req->geometry = ap->geometry;
    nand_op_append& a = req->params.append;
    a.ap = ap;
    a.opcode = r[0];
    std::uint16_t mid;
    std::uint32_t low;
    std::memcpy(&mid, r + 2, 2);
    std::memcpy(&low, r + 4, 4);
    a.packet_word =
        static_cast<std::uint64_t>(r[1]) << 48 | static_cast<std::uint64_t>(mid) << 32 | low;
    a.length = length;
    a.packet_count = ap->geometry.payload_size ? length / ap->geometry.payload_size : 0;
    req->flags |= option_flags(options & ~nand_opt_no_wait);
    req->data_kind = NAND_DATA_RAW;
    req->flags |= NAND_REQ_SLOT_ALIGN | NAND_REQ_PAD_END | NAND_REQ_INDEXED;
    return kqvo_sgl_map_buffer(&req->sgl, req->inline_buf, length);
}

int nand_append_record(append_point* ap, const void* record, std::uint32_t length, int options,
                       std::uint64_t* out_location, nand_request_user_fn user_fn,
                       std::uint64_t user_data) {
    if (length > inline_record_bytes || length < 8) return -EINVAL;
    veltra_ioctx* ctx;
    nand_request* req = take(ap->nd, &ctx);
    if (!req) return -ENOMEM;
    if (int rc = nand_request_setup_append(req, ap, record, length, options); rc != 0) {
        nand_request_free(req);
        return rc;
    }
    req->user_fn = user_fn;
    req->user_data = user_data;
    req->callback = nand_request_user_done;
    if (options & nand_opt_no_wait) {
        if (nand_request_chain_check(req) != 0) nand_request_dump_chain(req);
        return nand_request_submit(req);
    }
    int status = nand_request_submit_wait(ctx);
    if (out_location && req->params.append.lvec_count)
        *out_location = nand_location_pack(req->params.append.lvec[0].erase_block,
                                           req->params.append.lvec[0].first_packet);
    nand_request_free(req);
    return status;
}

int nand_append_packets(append_point* ap, const log_geometry& geometry, std::uint64_t packet_word,
                        std::uint32_t count, const void* data, nand_request_user_fn done,
                        std::uint64_t user_data) {
    veltra_ioctx* ctx;
    nand_request* req = take(ap->nd, &ctx);
    if (!req) return -ENOMEM;
    const std::uint32_t length = count * geometry.payload_size;
    if (kqvo_sgl_map_buffer(&req->sgl, data, length) != 0) {
        nand_request_free(req);
        return -EFAULT;
    }
    req->op = NAND_OP_APPEND;
    req->data_kind = NAND_DATA_PACKETS;
    req->geometry = geometry;
    nand_op_append& a = req->params.append;
    a.ap = ap;
    a.opcode = static_cast<std::uint8_t>(packet_word >> 56);
    a.packet_word = packet_word & 0x00FF'FFFF'FFFF'FFFFull;
    a.length = length;
    a.packet_count = count;
    req->issue.packing_unit = geometry.payload_size;
    req->issue.packed_unit_size = geometry.packet_size;
    req->flags |= NAND_REQ_SLOT_ALIGN | NAND_REQ_PAD_END | NAND_REQ_SPACE_FIELD;
    req->user_fn = done;
    req->user_data = user_data;
    req->callback = nand_request_user_done;
    if (nand_request_chain_check(req) != 0) nand_request_dump_chain(req);
    return nand_request_submit(req);
}

namespace {

// A read of `count` whole packets at byte `offset` of `block`, their
// labels checked against `opcode` and the LBAs from `first_lba`.
int packets_read_setup(nand_request* req, const log_geometry& geometry, std::uint16_t block,
                       std::uint64_t offset, void* buffer, std::uint32_t count, std::uint8_t opcode,
                       std::uint64_t first_lba) {
    const std::uint32_t length = count * geometry.payload_size;
    if (kqvo_sgl_map_buffer(&req->sgl, buffer, length) != 0) return -EFAULT;
    req->op = NAND_OP_READ;
    req->data_kind = NAND_DATA_PACKETS;
    req->geometry = geometry;
    nand_op_read& r = req->params.read;
    r.erase_block = block;
    r.offset = offset;
    r.length = length;
    r.media_bytes = count * geometry.packet_size;
    r.packet_count = count;
    r.opcode = opcode;
    r.first_lba = first_lba;
    return 0;
}

}  // namespace

int nand_read_index_packets(nand_dev* nd, std::uint16_t block, std::uint64_t offset, void* buffer,
                            std::uint32_t packets, nand_request_user_fn done,
                            std::uint64_t user_data) {
    constexpr std::uint8_t index_opcode = 0xA0;
    constexpr std::uint64_t index_lba = 0xFF'FFFF'FFFF'7A00ull;
    nand_bdev* b = nand_bdev_of(nd);
    if (!b) return -EINVAL;
    veltra_ioctx* ctx;
    nand_request* req = take(nd, &ctx);
    if (!req) return -ENOMEM;
    if (packets_read_setup(req, b->geo.default_geometry, block, offset, buffer, packets,
                           index_opcode, index_lba) != 0) {
        nand_request_free(req);
        return -EFAULT;
    }
    req->user_fn = done;
    req->user_data = user_data;
    req->callback = nand_request_user_done;
    if (nand_request_chain_check(req) != 0) nand_request_dump_chain(req);
    return nand_request_submit(req);
}

int nand_read_packets(nand_dev* nd, const log_geometry& geometry, std::uint16_t block,
                      std::uint32_t first_packet, void* buffer, std::uint32_t count,
                      std::uint8_t opcode, std::uint64_t first_lba) {
    veltra_ioctx* ctx;
    nand_request* req = take(nd, &ctx);
    if (!req) return -ENOMEM;
    const std::uint64_t offset =
        geometry.header_size + static_cast<std::uint64_t>(first_packet) * geometry.packet_size;
    if (packets_read_setup(req, geometry, block, offset, buffer, count, opcode, first_lba) != 0) {
        nand_request_free(req);
        return -EFAULT;
    }
    return nand_request_submit_sync(ctx);
}

}  // namespace qvo::driver
