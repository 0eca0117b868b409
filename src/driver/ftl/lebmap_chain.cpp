// The LEB map's life in memory: creation, reset and the chain of entity
// chunks that the media event log appends to.
#include <cerrno>
#include <cstring>
#include <new>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/lebmap.h"
#include "driver/port/kqvo_le.h"

namespace qvo::driver {

namespace {

// Geometry of the map from the device's erase-block tables.
void geometry_refresh(lebmap* m, nand_bdev* b) {
    m->total_pads = b->geo.total_pads;
    m->planes = b->geo.planes ? b->geo.planes : 1;
    m->chips_per_bank = m->total_pads * m->planes;
    m->banks = b->geo.banks;
    m->leb_count = b->leb_count;
}

lebmap_chunk* chunk_take(lebmap* m) {
    lebmap_chunk* c = nullptr;
    if (m->preallocated) {
        c = m->free_chunks;
        if (c) m->free_chunks = c->next;
    } else {
        c = new (std::nothrow) lebmap_chunk;
    }
    if (c) {
        c->next = nullptr;
        c->used = 0;
    }
    return c;
}

void chunk_give(lebmap* m, lebmap_chunk* c) {
    if (m->preallocated) {
        c->next = m->free_chunks;
        m->free_chunks = c;
    } else {
        delete c;
    }
}

void reset_locked(lebmap* m) {
    nand_bdev* b = nand_bdev_of(m->nd);
    for (unsigned c = 0; c < 2; ++c) {
        m->copy_leb[c] = lebmap_no_leb;
        m->pages_written[c] = 0;
        m->copy_valid[c] = 0;
        m->rewrite_wanted[c] = 0;
    }
    lebmap_chain_clear(m);
    m->upset_entities = 0;
    geometry_refresh(m, b);
    for (std::uint32_t leb = 0; leb < m->leb_count; ++leb)
        leb_pads_init(m->nd, static_cast<std::uint16_t>(leb));
    m->absent = true;
}

}  // namespace

lebmap* lebmap_of(nand_dev* nd) {
    nand_bdev* b = nd ? nand_bdev_of(nd) : nullptr;
    return b ? b->map : nullptr;
}

int lebmap_alloc(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b) return -ENOMEM;
    if (b->map) return 0;
    {
        auto* m = new (std::nothrow) lebmap;
        if (!m) return -ENOMEM;
        m->nd = nd;
        m->page_bytes = b->geo.page_size;
        m->page_buffer = new (std::nothrow) std::uint8_t[m->page_bytes];
        m->check_buffer = new (std::nothrow) std::uint8_t[m->page_bytes];
        if (!m->page_buffer || !m->check_buffer) {
            delete[] m->page_buffer;
            delete[] m->check_buffer;
            delete m;
            return -ENOMEM;
        }
        b->map = m;
    }
    lebmap_reset(nd);
    return 0;
}

void lebmap_free(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || !b->map) return;
    lebmap* m = b->map;
    m->preallocated = false;
    lebmap_chain_clear(m);
    while (m->free_chunks) {
        lebmap_chunk* c = m->free_chunks;
        m->free_chunks = c->next;
        delete c;
    }
    delete[] m->page_buffer;
    delete[] m->check_buffer;
    delete m;
    b->map = nullptr;
}

void lebmap_reset(nand_dev* nd) {
    lebmap* m = lebmap_of(nd);
    if (!m) return;
    m->mutex.acquire();
    reset_locked(m);
    m->mutex.release();
}

void lebmap_forget(nand_dev* nd) {
    lebmap* m = lebmap_of(nd);
    if (!m) return;
    m->mutex.acquire();
    m->absent = true;
    for (unsigned c = 0; c < 2; ++c) {
        m->copy_leb[c] = lebmap_no_leb;
        m->copy_valid[c] = 0;
    }
    m->mutex.release();
}

bool lebmap_present_clean(nand_dev* nd) {
    lebmap* m = lebmap_of(nd);
    return m && !m->absent;
}

std::uint8_t* lebmap_entity_append(lebmap* m, std::uint16_t type, std::uint16_t length) {
    if (length < 4 || length > lebmap_chunk_bytes) return nullptr;
    if (!m->tail || lebmap_chunk_bytes - m->tail->used < length) {
        lebmap_chunk* c = chunk_take(m);
        if (!c) return nullptr;
        if (m->tail)
            m->tail->next = c;
        else
            m->head = c;
        m->tail = c;
    }
    std::uint8_t* e = m->tail->bytes + m->tail->used;
    std::memset(e, 0, length);
    le_put<std::uint16_t>(e, 0, type);
    le_put<std::uint16_t>(e, 2, length);
    m->tail->used += length;
    ++m->entity_count;
    return e;
}

void lebmap_chain_clear(lebmap* m) {
    while (m->head) {
        lebmap_chunk* c = m->head;
        m->head = c->next;
        chunk_give(m, c);
    }
    m->tail = nullptr;
    m->entity_count = 0;
    m->cursor[0] = m->cursor[1] = lebmap_cursor{nullptr, 0};
}

std::uint64_t lebmap_chain_bytes(const lebmap* m) {
    std::uint64_t total = 0;
    for (const lebmap_chunk* c = m->head; c; c = c->next) total += c->used;
    return total;
}

lebmap_cursor lebmap_chain_end(const lebmap* m) {
    return m->tail ? lebmap_cursor{m->tail, m->tail->used} : lebmap_cursor{nullptr, 0};
}

int lebmap_apply_action(nand_dev* nd, const std::uint8_t* e) {
    lebmap* m = lebmap_of(nd);
    const auto type = le_get<std::uint16_t>(e, 0);
    const auto leb = le_get<std::uint16_t>(e, 4);
    leb_state* s = leb_get(nd, leb);
    if (!m || !s) return -EINVAL;
    if (type == 0x101) {
        s->reserved = 2;
        return 0;
    }
    if (type != 0x102) return -EINVAL;
    const std::uint8_t* bits = e + 6;
    for (unsigned i = 0; i < 480 && m->chips_per_bank; ++i) {
        if (!(bits[i / 8] >> (i % 8) & 1)) continue;
        const unsigned bank = i / m->chips_per_bank, pad = i % m->total_pads;
        if (bank < leb_max_banks) s->bank_layouts[bank].saved_mask &= ~(1u << pad);
    }
    leb_reset_pads(nd, leb);
    return 0;
}

std::uint32_t lebmap_device_failed_for_test(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    return b ? b->fail_reason : 0;
}

}  // namespace qvo::driver
