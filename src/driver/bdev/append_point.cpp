#include "driver/bdev/append_point.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "driver/bdev/nand_bdev.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t header_buffers = 8;
constexpr std::uint32_t footer_buffers = 10;
constexpr std::uint32_t index_buffers = 32;

std::uint32_t chunks_per_vstripe(const nand_geometry& g) {
    std::uint32_t raw = g.ecc_chunk_size_raw ? g.ecc_chunk_size_raw : g.ecc_chunk_size;
    std::uint32_t k = raw ? g.vstripe_size / raw : 1;
    return k ? k : 1;
}

}  // namespace

std::uint32_t ap_header_buffer_bytes(std::uint32_t u, std::uint32_t k) {
    if (!u) return 0;
    const std::uint64_t a = static_cast<std::uint64_t>(u) * (1 + 4655 / u);
    const std::uint64_t b = static_cast<std::uint64_t>(u) * (k + 1);
    const std::uint64_t unit = 2ull * u * k;
    return static_cast<std::uint32_t>(((a > b ? a : b) + unit - 1) / unit * unit);
}

std::uint32_t ap_index_buffer_bytes(std::uint32_t page_size) {
    return (page_size * 15 / 100 + 8191) / 8 * 8;
}

int ioc_buffers_create(ioc_buffer_set* set, std::uint32_t count, std::uint32_t size,
                       const char* name) {
    *set = ioc_buffer_set{};
    set->size = size;
    set->count = count > ioc_set_max ? ioc_set_max : count;
    for (std::uint32_t i = 0; i < set->count; ++i) {
        set->buffers[i] = new (std::nothrow) std::uint8_t[size];
        if (!set->buffers[i]) {
            ctrl_print(ctrl_error, "%s: Failed to allocate IOC buffer", name);
            ioc_buffers_destroy(set);
            return -ENOMEM;
        }
        std::memset(set->buffers[i], 0, size);
        const std::uint32_t pages = (size + 4095) / 4096;
        if (kqvo_sgl_create(&set->lists[i], pages + 3) != 0 ||
            kqvo_sgl_map_bytes_gen(set->lists[i], set->buffers[i], size) < 0) {
            ctrl_print(ctrl_error, "%s: Failed to allocate IOC sgl", name);
            ioc_buffers_destroy(set);
            return -ENOMEM;
        }
        set->maps[i] = new (std::nothrow) kqvo_sgl_map{};
        if (!set->maps[i]) {
            ctrl_print(ctrl_error, "%s: Failed to map IOC DMA map", name);
            ioc_buffers_destroy(set);
            return -ENOMEM;
        }
    }
    return 0;
}

void ioc_buffers_destroy(ioc_buffer_set* set) {
    for (std::uint32_t i = 0; i < ioc_set_max && set->size; ++i) {
        delete[] set->buffers[i];
        delete set->maps[i];
        if (set->lists[i]) {
            kqvo_sgl_reset(set->lists[i]);
            kqvo_sgl_destroy(set->lists[i]);
        }
        set->buffers[i] = nullptr;
        set->maps[i] = nullptr;
        set->lists[i] = nullptr;
        set->state[i] = 0;
    }
    set->size = 0;
    set->count = 0;
    set->cursor = -1;
}

std::int32_t ioc_buffer_take(ioc_buffer_set* set) {
    for (std::uint32_t i = 0; i < set->count; ++i)
        if (!(std::atomic_ref(set->state[i]).fetch_or(ioc_taken) & ioc_taken))
            return static_cast<std::int32_t>(i);
    return -1;
}

void ioc_buffer_release(ioc_buffer_set* set, std::int32_t index) {
    if (index >= 0 && static_cast<std::uint32_t>(index) < set->count)
        std::atomic_ref(set->state[index]).fetch_and(~(ioc_taken | ioc_mapped));
}

append_point* append_point_alloc(nand_dev* nd, const char* name, const log_geometry& geometry,
                                 bool is_default) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b) return nullptr;
    auto* ap = new (std::nothrow) append_point;
    if (!ap) return nullptr;
    ap->nd = nd;
    std::strncpy(ap->name, name ? name : "", sizeof ap->name - 1);
    ap->geometry = geometry;
    ap->flags = is_default ? ap_flag_default : 0;
    const nand_geometry& g = b->geo;
    if (ioc_buffers_create(&ap->ebo, header_buffers,
                           ap_header_buffer_bytes(g.ecc_chunk_size, chunks_per_vstripe(g)),
                           nd->name) != 0 ||
        ioc_buffers_create(&ap->ebf, footer_buffers, ap_footer_buffer_bytes, nd->name) != 0 ||
        ioc_buffers_create(&ap->ebi, index_buffers, ap_index_buffer_bytes(g.page_size), nd->name) !=
            0) {
        append_point_free(ap);
        return nullptr;
    }
    return ap;
}

void append_point_free(append_point* ap) {
    if (!ap) return;
    ioc_buffers_destroy(&ap->ebo);
    ioc_buffers_destroy(&ap->ebf);
    ioc_buffers_destroy(&ap->ebi);
    delete ap;
}

void ap_request_release(nand_request* req) {
    append_point* ap = req->issue.held_ap;
    if (!ap) return;
    for (std::uint32_t i = 0; i < ioc_set_max; ++i) {
        const std::uint32_t bit = 1u << i;
        if (req->issue.header_buffers & bit)
            ioc_buffer_release(&ap->ebo, static_cast<std::int32_t>(i));
        if (req->issue.footer_buffers & bit)
            ioc_buffer_release(&ap->ebf, static_cast<std::int32_t>(i));
        if (req->issue.index_buffers & bit)
            ioc_buffer_release(&ap->ebi, static_cast<std::int32_t>(i));
    }
    req->flags &= ~(NAND_REQ_HOLDS_HEADER | NAND_REQ_HOLDS_FOOTER | NAND_REQ_HOLDS_INDEX);
    req->issue.header_buffers = req->issue.footer_buffers = req->issue.index_buffers = 0;
    req->issue.held_ap = nullptr;
}

}  // namespace qvo::driver
