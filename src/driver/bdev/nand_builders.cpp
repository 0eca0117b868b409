#include "driver/bdev/nand_builders.h"

#include <cerrno>
#include <cstring>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_dispatch.h"
#include "driver/bdev/nand_request.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

namespace {

constexpr std::uint64_t program_flags = 0x1000000;

// The alignment checks every media read makes before it is queued.
int read_checks(nand_dev* nd, std::uint16_t block, std::uint64_t offset, std::uint32_t length)
{
    if (offset % 8 != 0)
        ctrl_print(ctrl_info, "%s: unaligned read: %u:%llu\n", nd->name, static_cast<unsigned>(block),
                   static_cast<unsigned long long>(offset));
    else if (length % 8 != 0)
        ctrl_print(ctrl_info, "%s: invalid size: %d\n", nd->name, static_cast<int>(length));
    else
        return 0;
    ctrl_print(ctrl_error, "%s: Internal software error.\n", nd->name);
    return -EINVAL;
}

nand_request* take(nand_dev* nd, veltra_ioctx** ctx)
{
    *ctx = nand_request_alloc(nd, NAND_ALLOC_MAY_SLEEP);
    return *ctx ? (*ctx)->req : nullptr;
}

// Maps the buffer into the request's list: 0, or -14 with the request freed.
int map_or_free(nand_request* req, const void* buffer, std::uint32_t length)
{
    if (kqvo_sgl_map_buffer(&req->sgl, buffer, length) == 0)
        return 0;
    nand_request_free(req);
    return -EFAULT;
}

}  // namespace

int kqvo_sgl_map_buffer(kqvo_sgl** slot, const void* buffer, std::uint32_t length)
{
    bool made = false;
    if (!*slot) {
        auto first = reinterpret_cast<std::uintptr_t>(buffer) / 4096;
        auto last = (reinterpret_cast<std::uintptr_t>(buffer) + length + 4095) / 4096;
        if (int rc = kqvo_sgl_create(slot, static_cast<std::uint32_t>(last - first)); rc != 0)
            return rc;
        made = true;
    }
    int rc = kqvo_sgl_map_bytes_gen(*slot, buffer, length);
    if (rc < 0 && made) {
        kqvo_sgl_reset(*slot);
        kqvo_sgl_destroy(*slot);
        *slot = nullptr;
    }
    return rc < 0 ? rc : 0;
}

namespace {

void erase_setup(nand_request* req, std::uint16_t block, void* result)
{
    req->op = NAND_OP_ERASE;
    req->params.erase.erase_block = block;
    req->params.erase.result = result;
    if (result)
        std::memset(result, 0, 60);
}

}  // namespace

void nand_request_user_done(nand_request* req, std::uint64_t, std::uint32_t, void*)
{
    if (req->user_fn)
        req->user_fn(req, req->user_data);
}

namespace {

// Submits a single request without waiting; `done` runs at its completion.
int submit_user_done(nand_request* req, nand_request_user_fn done, std::uint64_t user_data)
{
    req->user_fn = done;
    req->user_data = user_data;
    req->callback = nand_request_user_done;
    if (nand_request_chain_check(req) != 0)
        nand_request_dump_chain(req);
    return nand_request_submit(req);
}

}  // namespace

int nand_erase_eb(nand_dev* nd, std::uint16_t block, void* result, std::uint64_t extra_flags)
{
    veltra_ioctx* ctx;
    nand_request* req = take(nd, &ctx);
    if (!req)
        return -ENOMEM;
    erase_setup(req, block, result);
    req->flags |= extra_flags;
    return nand_request_submit_sync(ctx);
}

int nand_erase_eb_start(nand_dev* nd, std::uint16_t block, void* result, nand_request_user_fn done,
                        std::uint64_t user_data)
{
    veltra_ioctx* ctx;
    nand_request* req = take(nd, &ctx);
    if (!req)
        return -ENOMEM;
    erase_setup(req, block, result);
    return submit_user_done(req, done, user_data);
}

int nand_program_page(nand_dev* nd, std::uint16_t block, std::uint16_t page, const void* buffer,
                      std::uint32_t length, bool wait_flush)
{
    veltra_ioctx* ctx;
    nand_request* req = take(nd, &ctx);
    if (!req)
        return -ENOMEM;
    req->op = NAND_OP_PAGE_PROGRAM;
    req->data_kind = NAND_DATA_RAW;
    req->params.program.erase_block = block;
    req->params.program.page = page;
    req->params.program.length = length;
    req->flags |= program_flags | (wait_flush ? NAND_REQ_FLUSH_WAIT : 0);
    if (int rc = map_or_free(req, buffer, length); rc != 0)
        return rc;
    return nand_request_submit_sync(ctx);
}

int nand_barrier(nand_dev* nd, append_point* ap, int options)
{
    veltra_ioctx* ctx;
    nand_request* req = take(nd, &ctx);
    if (!req)
        return -ENOMEM;
    req->op = NAND_OP_BARRIER;
    req->params.barrier.ap = ap;
    if (options & nand_opt_high_priority)
        req->flags |= NAND_REQ_HIGH_PRIORITY;
    if (options & nand_opt_flush_always)
        req->flags |= NAND_REQ_FLUSH_ALWAYS | NAND_REQ_FLUSH_WAIT;
    else if (options & nand_opt_flush)
        req->flags |= NAND_REQ_FLUSH_UNLESS_POWERCUT | NAND_REQ_FLUSH_WAIT;
    return nand_request_submit_sync(ctx);
}

namespace {

// A read of `length` media bytes at `offset` of `block`.
void read_setup(nand_request* req, nand_data_kind kind, std::uint16_t block, std::uint64_t offset, std::uint32_t length)
{
    req->op = NAND_OP_READ;
    req->data_kind = kind;
    req->params.read.erase_block = block;
    req->params.read.offset = offset;
    req->params.read.length = length;
    req->params.read.media_bytes = length;
}

// A raw read request of `length` bytes into `buffer`, checked and mapped:
// 0, or the error with nothing left allocated.
int raw_read_take(nand_dev* nd, std::uint16_t block, std::uint64_t offset, void* buffer, std::uint32_t length,
                  nand_request** out, veltra_ioctx** ctx)
{
    if (int rc = read_checks(nd, block, offset, length); rc != 0)
        return rc;
    nand_request* req = take(nd, ctx);
    if (!req)
        return -ENOMEM;
    read_setup(req, NAND_DATA_RAW, block, offset, length);
    if (int rc = map_or_free(req, buffer, length); rc != 0)
        return rc;
    *out = req;
    return 0;
}

}  // namespace

int nand_read_media(nand_dev* nd, std::uint16_t block, std::uint64_t offset, void* buffer, std::uint32_t length,
                    std::uint64_t extra_flags, std::uint64_t* result_word, void* cb_ctx)
{
    veltra_ioctx* ctx;
    nand_request* req;
    if (int rc = raw_read_take(nd, block, offset, buffer, length, &req, &ctx); rc != 0)
        return rc;
    req->flags |= extra_flags;
    req->callback = nullptr;
    req->params.read.result = result_word;
    req->callback_ctx = cb_ctx;
    return nand_request_submit_sync(ctx);
}

int nand_read_media_start(nand_dev* nd, std::uint16_t block, std::uint64_t offset, void* buffer,
                          std::uint32_t length, nand_request_user_fn done, std::uint64_t user_data)
{
    veltra_ioctx* ctx;
    nand_request* req;
    if (int rc = raw_read_take(nd, block, offset, buffer, length, &req, &ctx); rc != 0)
        return rc;
    req->params.read.result = nullptr;
    return submit_user_done(req, done, user_data);
}

int nand_check_read(nand_dev* nd, std::uint16_t block, std::uint64_t offset, std::uint32_t length)
{
    if (int rc = read_checks(nd, block, offset, length); rc != 0)
        return rc;
    veltra_ioctx* ctx;
    nand_request* req = take(nd, &ctx);
    if (!req)
        return -ENOMEM;
    req->flags |= NAND_REQ_PROBE;
    read_setup(req, NAND_DATA_CHECK_READ, block, offset, length);
    req->params.read.result = nullptr;
    if (int rc = map_or_free(req, req->inline_buf, 8); rc != 0)
        return rc;
    return nand_request_submit_sync(ctx);
}

int nand_masked_page_read_setup(nand_dev* nd, const log_geometry& geometry, veltra_ioctx* ioctx,
                                std::uint16_t block, std::uint32_t packet, std::uint32_t byte,
                                std::uint32_t* out_first_packet) {
    std::memset(ioctx->page_buffer, 0, sizeof ioctx->page_buffer);
    const std::uint64_t at =
        static_cast<std::uint64_t>(packet) * geometry.packet_size + geometry.header_size + byte;
    leb_page_addr where{};
    leb_offset_to_page(nd, leb_addr{at, block}, &where);
    nand_request* req = ioctx->req;
    req->op = NAND_OP_MASKED_PAGE_READ;
    req->data_kind = NAND_DATA_RAW;
    req->params.masked.length = 0;
    req->params.masked.page_buffer = ioctx->page_buffer;
    req->params.masked.erase_block = block;
    req->params.masked.page = where.page;
    req->geometry = geometry;
    const std::uint64_t o = block == leb_none ? 0 : leb_page_offset(nd, block, where.page);
    const std::uint64_t start = o + (where.page == 0 ? geometry.header_size : 0);
    *out_first_packet =
        geometry.packet_size && start >= geometry.header_size
            ? static_cast<std::uint32_t>((start - geometry.header_size) / geometry.packet_size)
            : 0;
    return 0;
}

}  // namespace qvo::driver
