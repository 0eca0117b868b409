#include "driver/bdev/nand_request_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "driver/bdev/nand_bdev.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_print.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/cpu.h"

namespace qvo::driver {

namespace {

kqvo_cache request_cache{};
kqvo_cache ioctx_cache{};
bool caches_ready = false;

void list_init(nand_link* head) { head->next = head->prev = head; }
bool list_empty(const nand_link* head) { return head->next == head; }
void list_push(nand_link* head, nand_link* link)
{
    link->next = head->next;
    link->prev = head;
    head->next->prev = link;
    head->next = link;
}
void list_unlink(nand_link* link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = link->prev = link;
}
nand_link* list_pop(nand_link* head)
{
    if (list_empty(head))
        return nullptr;
    nand_link* link = head->next;
    list_unlink(link);
    return link;
}

veltra_ioctx* ctx_of(nand_link* link)
{
    return reinterpret_cast<veltra_ioctx*>(reinterpret_cast<char*>(link) - offsetof(veltra_ioctx, free_link));
}

nand_request_pool* pool_of(nand_dev* dev)
{
    nand_bdev* b = nand_bdev_of(dev);
    return b ? b->pool : nullptr;
}

bool device_failed(nand_dev* dev) { return dev->channel_state.load() == channel_state_failed; }

std::uint64_t now_us() { return qvo::kernel::clock_us(); }

void stamp(std::uint8_t* where)
{
    const std::uint64_t t = now_us();
    std::memcpy(where, &t, sizeof t);
}
std::uint64_t stamp_of(const std::uint8_t* where)
{
    std::uint64_t t = 0;
    std::memcpy(&t, where, sizeof t);
    return t;
}

// REQUIRES: pool lock held.
void wake_sleepers(nand_request_pool* p)
{
    if (p->waiting) {
        p->waiting = 0;
        kqvo_cv_broadcast(&p->wait);
    }
}

void push_free_request(nand_request_pool* p, nand_request* req)
{
    p->lock.acquire();
    list_push(&p->req_free, &req->queue_link);
    ++p->req_free_count;
    wake_sleepers(p);
    p->lock.release();
}

void push_free_ctx(nand_request_pool* p, veltra_ioctx* ctx)
{
    p->lock.acquire();
    list_push(&p->ioctx_free, &ctx->free_link);
    ++p->ioctx_free_count;
    wake_sleepers(p);
    p->lock.release();
}

// Pool growth: one request with its context. REQUIRES: pool lock held or
// the pool not yet visible. False without memory, nothing kept.
bool create_one(nand_dev* dev, nand_request_pool* p)
{
    if (p->req_count >= p->max_requests)
        return false;
    auto* req = static_cast<nand_request*>(kqvo_cache_alloc(&request_cache));
    if (!req)
        return false;
    std::memset(static_cast<void*>(req), 0, sizeof *req);
    req->companion = kqvo_zalloc_tagged(NAND_REQUEST_COMPANION_BYTES, KQVO_TAG_SMALL);
    auto* ctx = req->companion ? static_cast<veltra_ioctx*>(kqvo_cache_alloc(&ioctx_cache)) : nullptr;
    if (ctx)
        std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    // The context's list is made when the context is first handed out: the
    // thousands made at start cost no list memory until they carry I/O.
    if (!ctx) {
        kqvo_free(req->companion);
        kqvo_cache_free(&request_cache, req);
        return false;
    }
    req->dev = dev;
    req->tag = static_cast<std::uint16_t>(p->req_count + 1);
    list_init(&req->chain_link);
    list_init(&req->queue_link);
    list_init(&req->waiter_link);
    ctx->dev = dev;
    p->req_table[req->tag] = req;
    list_push(&p->req_free, &req->queue_link);
    ++p->req_free_count;
    list_push(&p->ioctx_free, &ctx->free_link);
    ++p->ioctx_free_count;
    ++p->req_count;
    return true;
}

void destroy_request(nand_request* req)
{
    kqvo_free(req->companion);
    kqvo_cache_free(&request_cache, req);
}

void destroy_ctx(veltra_ioctx* ctx)
{
    kqvo_sgl_destroy(ctx->sgl);
    kqvo_cache_free(&ioctx_cache, ctx);
}

void drain_percpu(nand_request_pool* p)
{
    for (auto& c : p->percpu) {
        while (nand_link* link = list_pop(&c.reqs))
            push_free_request(p, nand_request_from_queue_link(link));
        while (nand_link* link = list_pop(&c.ctxs))
            push_free_ctx(p, ctx_of(link));
        c.req_count = c.ctx_count = 0;
    }
}

}  // namespace

std::uint32_t nand_request_sgl_entries(std::uint32_t page_size)
{
    const std::uint32_t pages = (page_size + 4095) / 4096;
    return std::max<std::uint32_t>(257, pages + 2);
}

std::uint64_t nand_request_mem_bytes(std::uint32_t sgl_entries)
{
    return NAND_REQUEST_RECORD_BYTES + VELTRA_IOCTX_RECORD_BYTES + 16ull * (sgl_entries + 1);
}

int nand_request_caches_init()
{
    if (caches_ready)
        return 0;
    const std::size_t request_bytes = std::max(NAND_REQUEST_RECORD_BYTES, sizeof(nand_request));
    const std::size_t ioctx_bytes = std::max(VELTRA_IOCTX_RECORD_BYTES, sizeof(veltra_ioctx));
    if (__kqvo_create_cache(&request_cache, "tarvex_request-nimbrel_kbl4", request_bytes) != 0) {
        kqvo_print("__kqvo_create_cache failed because of memory allocation failure (%u bytes)\n", 3,
                   static_cast<unsigned>(request_bytes));
        return -ENOMEM;
    }
    if (__kqvo_create_cache(&ioctx_cache, "veltra_ioctx-nimbrel_kbl4", ioctx_bytes) != 0) {
        kqvo_print("__kqvo_create_cache failed because of memory allocation failure (%u bytes)\n", 3,
                   static_cast<unsigned>(ioctx_bytes));
        kqvo_destroy_cache(&request_cache);
        return -ENOMEM;
    }
    caches_ready = true;
    return 0;
}

void nand_request_caches_fini()
{
    if (!caches_ready)
        return;
    kqvo_destroy_cache(&ioctx_cache);
    kqvo_destroy_cache(&request_cache);
    caches_ready = false;
}

int nand_requests_init(nand_dev* dev)
{
    nand_bdev* b = nand_bdev_of(dev, true);
    if (!b)
        return -ENOMEM;
    if (b->pool)
        return 0;
    if (nand_request_caches_init() != 0)
        return -ENOMEM;
    auto* p = new (std::nothrow) nand_request_pool;
    if (!p)
        return -ENOMEM;
    list_init(&p->req_free);
    list_init(&p->ioctx_free);
    const auto min = static_cast<std::uint32_t>(std::max(0, ::min_requests));
    // A table smaller than the requests made at start would be overrun.
    p->max_requests = std::max(static_cast<std::uint32_t>(std::max(1, ::max_requests)), min);
    p->sgl_entries = nand_request_sgl_entries(b->geometry_built ? b->geo.page_size : dev->page_size);
    p->req_table =
        static_cast<nand_request**>(kqvo_zalloc_tagged(sizeof(nand_request*) * (p->max_requests + 1), KQVO_TAG_SMALL));
    if (!p->req_table) {
        delete p;
        return -ENOMEM;
    }
    p->percpu.resize(qvo::kernel::active_processor_count());
    for (auto& c : p->percpu) {
        list_init(&c.reqs);
        list_init(&c.ctxs);
        c.req_count = c.ctx_count = 0;
    }
    b->pool = p;
    for (std::uint32_t i = 0; i < min; ++i) {
        if (!create_one(dev, p)) {
            kqvo_print("%s: unable to allocate %u requests. Try using the max_requests module parameter.\n", 3,
                       dev->name, min);
            nand_requests_fini(dev);
            return -ENOMEM;
        }
    }
    p->req_free_low = p->req_count;
    p->mem_bytes = nand_request_mem_bytes(p->sgl_entries) * p->req_count;
    mem_stat_add(&b->mem, 1, p->mem_bytes);
    return 0;
}

void nand_requests_fini(nand_dev* dev)
{
    nand_bdev* b = nand_bdev_of(dev);
    if (!b || !b->pool)
        return;
    nand_request_pool* p = b->pool;
    drain_percpu(p);
    while (nand_link* link = list_pop(&p->req_free))
        destroy_request(nand_request_from_queue_link(link));
    while (nand_link* link = list_pop(&p->ioctx_free))
        destroy_ctx(ctx_of(link));
    kqvo_free(p->req_table);
    mem_stat_add(&b->mem, -1, p->mem_bytes);
    b->pool = nullptr;
    delete p;
}

nand_request* nand_request_by_tag(nand_dev* dev, std::uint16_t tag)
{
    nand_request_pool* p = pool_of(dev);
    if (!p || tag == 0 || tag > p->req_count)
        return nullptr;
    return p->req_table[tag];
}

veltra_ioctx* nand_request_alloc(nand_dev* dev, unsigned flags)
{
    nand_request_pool* p = pool_of(dev);
    if (!p || device_failed(dev))
        return nullptr;
    nand_request* req = nullptr;
    veltra_ioctx* ctx = nullptr;
    unsigned cpu = 0;
    {
        const int old = qvo::kernel::raise_irql(qvo::kernel::DISPATCH_LEVEL);
        cpu = qvo::kernel::current_processor();
        nand_percpu_cache& c = p->percpu[cpu % p->percpu.size()];
        if (nand_link* link = list_pop(&c.reqs)) {
            --c.req_count;
            req = nand_request_from_queue_link(link);
        }
        if (nand_link* link = list_pop(&c.ctxs)) {
            --c.ctx_count;
            ctx = ctx_of(link);
        }
        // Half a pair goes back where it came from; the pair is then taken
        // from the shared lists.
        if ((req != nullptr) != (ctx != nullptr)) {
            if (req) {
                if (c.req_count < nand_percpu_limit && p->req_free_count >= nand_percpu_limit) {
                    list_push(&c.reqs, &req->queue_link);
                    ++c.req_count;
                } else {
                    push_free_request(p, req);
                }
                req = nullptr;
            } else {
                if (c.ctx_count < nand_percpu_limit && p->ioctx_free_count >= nand_percpu_limit) {
                    list_push(&c.ctxs, &ctx->free_link);
                    ++c.ctx_count;
                } else {
                    push_free_ctx(p, ctx);
                }
                ctx = nullptr;
            }
        }
        qvo::kernel::lower_irql(old);
    }
    if (!req) {
        p->lock.acquire();
        if (list_empty(&p->req_free) || list_empty(&p->ioctx_free)) {
            if (!(flags & NAND_ALLOC_MAY_SLEEP)) {
                p->lock.release();
                return nullptr;
            }
            if (p->req_count < p->max_requests && create_one(dev, p)) {
                p->mem_bytes += nand_request_mem_bytes(p->sgl_entries);
                mem_stat_add(&nand_bdev_of(dev)->mem, 1, nand_request_mem_bytes(p->sgl_entries));
            }
            while (list_empty(&p->req_free) || list_empty(&p->ioctx_free)) {
                p->waiting = 1;
                kqvo_cv_timedwait(&p->wait, &p->lock, KQVO_WAIT_FOREVER, false);
            }
        }
        req = nand_request_from_queue_link(list_pop(&p->req_free));
        if (--p->req_free_count < p->req_free_low)
            p->req_free_low = p->req_free_count;
        ctx = ctx_of(list_pop(&p->ioctx_free));
        --p->ioctx_free_count;
        p->lock.release();
    }
    if (!ctx->sgl && kqvo_sgl_create(&ctx->sgl, p->sgl_entries) != 0) {
        ctx->sgl = nullptr;
        push_free_request(p, req);
        push_free_ctx(p, ctx);
        return nullptr;
    }
    ctx->req = req;
    ctx->dev = dev;
    ctx->completion_flags = 0;
    ctx->cleared = 0;
    ctx->cpu = static_cast<std::int32_t>(cpu);
    nand_request_reset(req, req);
    req->sgl = ctx->sgl;
    req->ioctx = ctx;
    req->callback_ctx = nullptr;
    return ctx;
}

nand_request* nand_request_alloc_linked(nand_dev* dev, nand_request** head_slot)
{
    nand_request_pool* p = pool_of(dev);
    if (!p || device_failed(dev))
        return nullptr;
    p->lock.acquire();
    nand_link* link = list_pop(&p->req_free);
    if (link && --p->req_free_count < p->req_free_low)
        p->req_free_low = p->req_free_count;
    p->lock.release();
    if (!link)
        return nullptr;
    nand_request* req = nand_request_from_queue_link(link);
    if (!*head_slot)
        *head_slot = req;
    nand_request_reset(req, *head_slot);
    return req;
}

void nand_request_free(nand_request* req)
{
    nand_request_pool* p = pool_of(req->dev);
    if (!p)
        return;
    veltra_ioctx* ctx = req->ioctx;
    if (ctx) {
        kqvo_sgl_reset(ctx->sgl);
        ctx->req = nullptr;
        req->ioctx = nullptr;
    }
    // Out of its chain, so the chain's other members stay consistent.
    list_unlink(&req->chain_link);
    const int old = qvo::kernel::raise_irql(qvo::kernel::DISPATCH_LEVEL);
    nand_percpu_cache& c = p->percpu[qvo::kernel::current_processor() % p->percpu.size()];
    if (ctx && c.ctx_count < nand_percpu_limit && p->ioctx_free_count >= nand_percpu_limit) {
        stamp(ctx->page_buffer);
        list_push(&c.ctxs, &ctx->free_link);
        ++c.ctx_count;
        ctx = nullptr;
    }
    if (c.req_count < nand_percpu_limit && p->req_free_count >= nand_percpu_limit) {
        stamp(req->inline_buf);
        list_push(&c.reqs, &req->queue_link);
        ++c.req_count;
        req = nullptr;
    }
    qvo::kernel::lower_irql(old);
    if (req)
        push_free_request(p, req);
    if (ctx)
        push_free_ctx(p, ctx);
}

void nand_request_free_related(nand_request* req)
{
    while (req->chain_link.next != &req->chain_link)
        nand_request_free(nand_request_from_chain_link(req->chain_link.next));
}

void nand_request_trim_percpu(nand_dev* dev)
{
    nand_request_pool* p = pool_of(dev);
    if (!p)
        return;
    const int old = qvo::kernel::raise_irql(qvo::kernel::DISPATCH_LEVEL);
    nand_percpu_cache& c = p->percpu[qvo::kernel::current_processor() % p->percpu.size()];
    const std::uint64_t now = now_us();
    // The oldest entries sit at the tail of each stack.
    while (c.reqs.prev != &c.reqs) {
        nand_request* req = nand_request_from_queue_link(c.reqs.prev);
        if (now - stamp_of(req->inline_buf) <= nand_percpu_idle_us)
            break;
        list_unlink(&req->queue_link);
        --c.req_count;
        push_free_request(p, req);
    }
    while (c.ctxs.prev != &c.ctxs) {
        veltra_ioctx* ctx = ctx_of(c.ctxs.prev);
        if (now - stamp_of(ctx->page_buffer) <= nand_percpu_idle_us)
            break;
        list_unlink(&ctx->free_link);
        --c.ctx_count;
        push_free_ctx(p, ctx);
    }
    qvo::kernel::lower_irql(old);
}

nand_pool_counts nand_request_pool_counts(nand_dev* dev)
{
    nand_pool_counts n{};
    nand_request_pool* p = pool_of(dev);
    if (!p)
        return n;
    p->lock.acquire();
    n.req_free = p->req_free_count;
    n.ioctx_free = p->ioctx_free_count;
    n.req_free_low = p->req_free_low;
    n.req_count = p->req_count;
    n.mem_bytes = p->mem_bytes;
    p->lock.release();
    for (const auto& c : p->percpu) {
        n.cached_reqs += c.req_count;
        n.cached_ctxs += c.ctx_count;
    }
    return n;
}

}  // namespace qvo::driver
