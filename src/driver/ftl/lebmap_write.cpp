// Writing the LEB map's copies: the page writer with its read-back check,
// the rewrite of a copy from scratch, the flush of pending entities and the
// update that keeps both copies current.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/eb_header.h"
#include "driver/ftl/lebmap.h"
#include "driver/ftl/lebmap_media.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

constexpr std::uint64_t erase_flags = 0x10000200;

std::uint32_t today() {
    return static_cast<std::uint32_t>(std::time(nullptr) / 86400);
}

// Programs the copy's next page from the page buffer and reads it back; the
// read-back must equal what was programmed. 0; -28 once the LEB is full
// (also right after its last page); the program or read-back error (-5 for
// a read-back that differs); -11 when the copy wants a rewrite.
int write_page(lebmap* m, unsigned copy) {
    nand_dev* nd = m->nd;
    const std::uint16_t leb = m->copy_leb[copy];
    const std::uint32_t pages = lebmap_pages_per_leb(m);
    const std::uint32_t p = m->pages_written[copy];
    if (p >= pages) return -ENOSPC;
    const std::uint32_t d = lebmap_page_data_bytes(m, leb, p);
    m->pages_written[copy] = static_cast<std::uint16_t>(p + 1);
    if (int rc = nand_program_page(nd, leb, static_cast<std::uint16_t>(p), m->page_buffer, d, true);
        rc != 0)
        return rc;
    int rc = nand_read_media(nd, leb, leb_page_offset(nd, leb, p), m->check_buffer, d, 0, nullptr,
                             nullptr);
    if (rc == 0 && std::memcmp(m->check_buffer, m->page_buffer, d) != 0) rc = -EIO;
    if (p + 1 >= pages) return -ENOSPC;
    if (rc != 0) return rc;
    return m->rewrite_wanted[copy] ? -EAGAIN : 0;
}

// Streams bytes into pages of the copy, writing each page as it fills.
struct page_packer {
    lebmap* m;
    unsigned copy;
    std::uint32_t fill = 0;
    std::uint32_t room = 0;

    void start() {
        std::memset(m->page_buffer, 0xFF, m->page_bytes);
        fill = 0;
        room = lebmap_page_data_bytes(m, m->copy_leb[copy], m->pages_written[copy]);
    }
    int put(const std::uint8_t* bytes, std::uint32_t length) {
        while (length) {
            const std::uint32_t n = std::min(room - fill, length);
            std::memcpy(m->page_buffer + fill, bytes, n);
            fill += n;
            bytes += n;
            length -= n;
            if (fill == room) {
                if (int rc = write_page(m, copy); rc != 0) return rc;
                start();
            }
        }
        return 0;
    }
    int finish() { return fill ? write_page(m, copy) : 0; }
};

int valid_copies(const lebmap* m) {
    return (m->copy_valid[0] ? 1 : 0) + (m->copy_valid[1] ? 1 : 0);
}

// Picks a LEB for a copy among the first LEBs the loader probes: usable
// (enough good pads), not removed and not the other copy's LEB.
std::uint16_t pick_copy_leb(lebmap* m, unsigned copy) {
    const std::uint32_t limit = std::min<std::uint32_t>(m->leb_count, lebmap_probe_limit);
    for (std::uint32_t leb = 0; leb < limit; ++leb) {
        const leb_state* s = leb_get(m->nd, leb);
        if (!s || s->reserved == 2 || leb == m->copy_leb[copy ^ 1u]) continue;
        if (leb_pads_check(m->nd, static_cast<std::uint16_t>(leb)) != 0) continue;
        return static_cast<std::uint16_t>(leb);
    }
    return lebmap_no_leb;
}

// -28 when the copy's LEB keeps too few good pads to hold it.
int copy_pads_check(lebmap* m, unsigned copy) {
    const int rc = leb_pads_check(m->nd, m->copy_leb[copy]);
    if (rc != 0)
        kqvo_print("%s: LEB map copy %d unmapped.\n", 3, m->nd->name, static_cast<int>(copy));
    return rc;
}

void device_fail(lebmap* m) {
    nand_bdev* b = nand_bdev_of(m->nd);
    kqvo_print("%s: Unable to write the LEB map; failing the device.\n", 3, m->nd->name);
    if (b && !b->fail_reason) b->fail_reason = 7;
}

int update_copies(nand_dev* nd, bool force, bool always_rewrite) {
    lebmap* m = lebmap_of(nd);
    if (!m) return -EINVAL;
    if (m->absent)
        for (unsigned c = 0; c < 2; ++c)
            if (m->copy_leb[c] == lebmap_no_leb) {
                m->copy_leb[c] = pick_copy_leb(m, c);
                if (leb_state* s = leb_get(nd, m->copy_leb[c])) s->reserved = 1;
            }
    // The only valid copy is rewritten last, so that a valid copy exists
    // while the other one is rewritten.
    const unsigned order[2][2] = {{0, 1}, {1, 0}};
    const unsigned* seq = (m->copy_valid[0] && !m->copy_valid[1]) ? order[1] : order[0];
    bool failed = false;
    for (unsigned k = 0; k < 2; ++k) {
        const unsigned c = seq[k];
        int rc = 0;
        for (unsigned attempt = 0; attempt < lebmap_attempts; ++attempt) {
            const bool rewrite =
                always_rewrite || attempt > 0 || m->absent || force || !m->copy_valid[c];
            rc = rewrite ? lebmap_write_copy(m, c) : lebmap_flush_copy(m, c);
            if (rc == 0) break;
        }
        failed = failed || rc != 0;
    }
    if (failed) {
        // The media no longer hold what memory holds.
        m->absent = true;
        device_fail(m);
        return -EIO;
    }
    m->absent = false;
    return 0;
}

}  // namespace

std::uint32_t lebmap_pages_per_leb(const lebmap* m) {
    nand_bdev* b = nand_bdev_of(m->nd);
    return b ? b->geo.block_num_pages : 0;
}

std::uint32_t lebmap_page_data_bytes(const lebmap* m, std::uint16_t leb, std::uint32_t page) {
    const leb_state* s = leb_get(m->nd, leb);
    return s && m->banks ? s->bank_layouts[page % m->banks].data_bytes : 0;
}

std::uint32_t lebmap_header_offset(const lebmap* m) {
    nand_bdev* b = nand_bdev_of(m->nd);
    const std::uint32_t c = b->geo.ecc_chunk_size;
    const std::uint32_t v =
        b->geo.ecc_chunk_size_raw ? b->geo.vstripe_size / b->geo.ecc_chunk_size_raw : 1;
    return std::max<std::uint32_t>(v + 1, 2) * c;
}

void lebmap_header_build(lebmap* m, unsigned copy, std::uint8_t* out) {
    std::memset(out, 0, lebmap_header_bytes);
    le_put<std::uint64_t>(out, 0, lebmap_magic);
    le_put<std::uint32_t>(out, 8, lebmap_version);
    le_put<std::uint32_t>(out, 12, m->copy_leb[0]);
    le_put<std::uint32_t>(out, 16, m->copy_leb[1]);
    le_put<std::uint32_t>(out, 20, m->chips_per_bank);
    le_put<std::uint32_t>(out, 24, m->banks);
    le_put<std::uint32_t>(out, 28, m->planes);
    le_put<std::uint32_t>(out, 32, m->leb_count);
    le_put<std::uint32_t>(out, 36, today());
    const leb_state* s = leb_get(m->nd, m->copy_leb[copy]);
    for (unsigned bank = 0; bank < leb_max_banks && s; ++bank) {
        le_put<std::uint32_t>(out, 40 + 8 * bank, s->bank_layouts[bank].mask);
        le_put<std::uint32_t>(out, 44 + 8 * bank, s->bank_layouts[bank].mask);
    }
}

int lebmap_write_copy(lebmap* m, unsigned copy) {
    nand_dev* nd = m->nd;
    const std::uint16_t leb = m->copy_leb[copy];
    if (leb == lebmap_no_leb || leb >= m->leb_count) {
        kqvo_print("%s: LEB map copy %u is not valid.\n", 3, nd->name, copy);
        return -EINVAL;
    }
    if (m->copy_valid[copy] && valid_copies(m) <= 1) {
        kqvo_print("%s: Too few valid copies of EB map.\n", 3, nd->name);
        return -EROFS;
    }
    if (int rc = copy_pads_check(m, copy); rc != 0) return rc;
    m->copy_valid[copy] = 0;
    m->rewrite_wanted[copy] = 0;
    std::uint8_t failures[60];
    const int erased = nand_erase_eb(nd, leb, failures, erase_flags);
    bool pads_failed = false;
    if (leb_state* s = leb_get(nd, leb)) {
        for (unsigned i = 0; i < m->chips_per_bank * m->banks && i < 480; ++i)
            if (failures[i / 8] >> (i % 8) & 1) {
                s->bank_layouts[i / m->chips_per_bank].saved_mask &= ~(1u << (i % m->total_pads));
                pads_failed = true;
            }
    }
    leb_reset_pads(nd, leb);
    // Pads that failed the erase are out of the copy's layout now: the copy
    // goes on over the others while they are enough.
    if (erased != 0 && erased != -KQVO_EERASED_PAGE && !pads_failed) return erased;
    if (int rc = copy_pads_check(m, copy); rc != 0) return rc;

    std::memset(m->page_buffer, 0, m->page_bytes);
    const std::uint32_t chunk = eb_header_first_area(nd);
    std::uint8_t* header = m->page_buffer + lebmap_header_offset(m);
    lebmap_header_build(m, copy, header);
    std::memcpy(m->saved_header[copy], header, lebmap_header_bytes);
    eb_header_build(nd, leb, m->page_buffer, 2 * chunk);
    m->pages_written[copy] = 0;
    if (int rc = write_page(m, copy); rc != 0) {
        kqvo_print("%s: Program error detected writing LEB map header copy %u (%d).\n", 3, nd->name,
                   copy, rc);
        return rc;
    }
    m->cursor[copy] = lebmap_cursor{nullptr, 0};
    int rc = lebmap_flush_copy(m, copy);
    if (rc == 0) m->copy_valid[copy] = 1;
    return rc;
}

int lebmap_flush_copy(lebmap* m, unsigned copy) {
    const lebmap_cursor end = lebmap_chain_end(m);
    lebmap_cursor at = m->cursor[copy];
    if (!at.chunk) at = lebmap_cursor{m->head, 0};
    if (!at.chunk || (at.chunk == end.chunk && at.offset == end.offset)) return 0;
    page_packer packer{m, copy};
    packer.start();
    for (lebmap_chunk* c = at.chunk; c; c = c->next) {
        const std::uint32_t from = c == at.chunk ? at.offset : 0;
        if (int rc = packer.put(c->bytes + from, c->used - from); rc != 0) return rc;
    }
    std::uint8_t marker[8];
    le_put<std::uint16_t>(marker, 0, 0x321);
    le_put<std::uint16_t>(marker, 2, 8);
    le_put<std::uint32_t>(marker, 4, m->entity_count);
    if (int rc = packer.put(marker, 8); rc != 0) return rc;
    if (int rc = packer.finish(); rc != 0) return rc;
    m->cursor[copy] = end;
    return 0;
}

int lebmap_update(nand_dev* nd, bool force) {
    return update_copies(nd, force, false);
}

int lebmap_update_locked(nand_dev* nd, bool force) {
    lebmap* m = lebmap_of(nd);
    if (!m) return -EINVAL;
    m->mutex.acquire();
    int rc = update_copies(nd, force, false);
    m->mutex.release();
    return rc;
}

int lebmap_write_all(nand_dev* nd) {
    lebmap* m = lebmap_of(nd);
    if (!m) return -EINVAL;
    m->mutex.acquire();
    int rc = update_copies(nd, false, true);
    m->mutex.release();
    return rc;
}

void lebmap_refresh(nand_dev* nd) {
    lebmap* m = lebmap_of(nd);
    if (!m) return;
    m->mutex.acquire();
    if (today() >= le_get<std::uint32_t>(m->saved_header[0], 36) + 7)
        update_copies(nd, false, true);
    m->mutex.release();
}

}  // namespace qvo::driver
