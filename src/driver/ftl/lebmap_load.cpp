// Loading the LEB map at start: finding a copy by its header, arbitrating
// between the two copies, replaying the chosen one and compacting when they
// differ.
#include <algorithm>
#include <cstring>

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

bool all_ones(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t v) { return v == 0xFF; });
}

void raise_media_state(nand_dev* nd, std::uint16_t leb, std::int8_t state) {
    leb_state* s = leb_get(nd, leb);
    if (s && (s->media_state < state || s->media_state == leb_erased_full))
        leb_set_media_state(nd, leb, state);
}

// The copy's end: the entity count of its last end marker and its first
// free page. Written pages form a prefix of the LEB (pages are programmed in
// order), so the first erased page is found by bisection. -1 (count) when
// the last written page does not end with an end marker.
int find_end(lebmap* m, std::uint16_t leb, std::int64_t* count, std::uint32_t* first_free) {
    const std::uint32_t pages = lebmap_pages_per_leb(m);
    std::uint8_t* buf = m->page_buffer;
    std::uint32_t lo = 1, hi = pages;  // the first erased page lies in [lo, hi]; hi: none
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        int rc = lebmap_page_read(m, leb, mid, buf);
        if (rc == -KQVO_EERASED_PAGE)
            hi = mid;
        else if (rc == 0)
            lo = mid + 1;
        else
            return rc;
    }
    const std::uint32_t i = lo;
    raise_media_state(m->nd, leb, i >= pages ? leb_full_closed : leb_partial_writeable);
    if (leb_state* s = leb_get(m->nd, leb)) s->last_index = static_cast<std::uint16_t>(i - 1);
    *first_free = i;
    if (i == 1) {
        *count = 0;
        return 0;
    }
    // The last 8 bytes before the 0xFF fill; a marker may start on the page
    // before.
    std::uint8_t tail[8];
    std::uint32_t want = 8;
    std::uint32_t page = i - 1;
    if (int rc = lebmap_page_read(m, leb, page, buf); rc != 0) return rc;
    std::uint32_t d = lebmap_page_data_bytes(m, leb, page);
    std::uint32_t last = d;
    while (last > 0 && buf[last - 1] == 0xFF) --last;
    while (want > 0) {
        const std::uint32_t n = std::min(want, last);
        std::memcpy(tail + (want - n), buf + last - n, n);
        want -= n;
        if (want == 0 || page <= 1) break;
        --page;
        if (int rc = lebmap_page_read(m, leb, page, buf); rc != 0) return rc;
        last = lebmap_page_data_bytes(m, leb, page);
    }
    if (want || le_get<std::uint16_t>(tail, 0) != 0x321 || le_get<std::uint16_t>(tail, 2) != 8) {
        *count = -1;
        return 0;
    }
    *count = le_get<std::uint32_t>(tail, 4);
    return 0;
}

int compact_copy(lebmap* m, unsigned copy) {
    nand_dev* nd = m->nd;
    const std::uint32_t near_full = lebmap_pages_per_leb(m) - 1;
    if (!m->rewrite_wanted[copy] && m->pages_written[copy] < near_full) return 0;
    int rc = lebmap_write_copy(m, copy);
    if (rc == 0 && m->pages_written[copy] >= near_full) {
        kqvo_print("%s: Warning: cannot shrink LEB map, failures may go unrecorded.\n", 2,
                   nd->name);
        rc = -EIO;
    }
    if (rc != 0) {
        kqvo_print("%s: Cannot compact LEB copy %u.\n", 3, nd->name, copy);
        return -EIO;
    }
    return 0;
}

int compact(lebmap* m, unsigned selected) {
    const unsigned other = selected ^ 1u;
    if (int rc = lebmap_write_copy(m, other); rc != 0) {
        kqvo_print("%s: cannot update copy %u of LEB map block.\n", 3, m->nd->name, other);
        return rc;
    }
    if (int rc = compact_copy(m, 0); rc != 0) return rc;
    return compact_copy(m, 1);
}

int load_locked(lebmap* m) {
    nand_dev* nd = m->nd;
    nand_bdev* b = nand_bdev_of(nd);
    std::uint8_t header[lebmap_header_bytes];
    const std::uint32_t limit = std::min<std::uint32_t>(m->leb_count, lebmap_probe_limit);
    std::uint32_t found = limit;
    for (std::uint32_t leb = 0; leb < limit; ++leb) {
        if (nd->channel_state.load() == channel_state_failed) return -KQVO_ECHANNEL_FAILED;
        const int rc = lebmap_load_header(m, static_cast<std::uint16_t>(leb), header);
        if (rc == -KQVO_EMEDIA_HEADER) return -KQVO_EMEDIA_HEADER;
        if (rc == 0) {
            found = leb;
            break;
        }
    }
    if (found == limit) {
        kqvo_print("%s: Error: no LEB map found.\n", 3, nd->name);
        return -ENOENT;
    }
    const auto primary = le_get<std::uint32_t>(header, 12);
    const auto shadow = le_get<std::uint32_t>(header, 16);
    m->copy_leb[0] = static_cast<std::uint16_t>(primary);
    m->copy_leb[1] = static_cast<std::uint16_t>(shadow);
    bool usable[2] = {false, false};
    if (found == primary) {
        std::memcpy(m->saved_header[0], header, lebmap_header_bytes);
        usable[0] = true;
        std::uint8_t other[lebmap_header_bytes];
        if (lebmap_load_header(m, static_cast<std::uint16_t>(shadow), other) != 0) {
            kqvo_print("%s: primary LEB block @ %u points to invalid shadow LEB @ %u\n", 2,
                       nd->name, primary, shadow);
        } else if (le_get<std::uint32_t>(other, 12) != primary ||
                   le_get<std::uint32_t>(other, 16) != shadow) {
            kqvo_print(
                "%s: primary LEB block @ %u and shadow disagree as to LEB block locations; "
                "trusting primary.\n",
                2, nd->name, primary);
        } else {
            std::memcpy(m->saved_header[1], other, lebmap_header_bytes);
            usable[1] = true;
        }
    } else {
        std::memcpy(m->saved_header[1], header, lebmap_header_bytes);
        usable[1] = true;
        kqvo_print(
            "%s: first located copy of LEB map @ %u is *not* primary, assuming primary @ %u is "
            "corrupted.\n",
            2, nd->name, found, primary);
    }
    if (le_get<std::uint32_t>(header, 8) < 5) return -EINVAL;

    std::int64_t count[2] = {-1, -1};
    std::uint32_t first_free[2] = {0, 0};
    for (unsigned c = 0; c < 2; ++c) {
        if (!usable[c] || m->copy_leb[c] >= m->leb_count) continue;
        if (find_end(m, m->copy_leb[c], &count[c], &first_free[c]) != 0) count[c] = -1;
    }
    if (count[0] < 0 && count[1] < 0) {
        kqvo_print("%s: failed to read either copy of the LEB map.\n", 3, nd->name);
        return -EIO;
    }
    const unsigned selected = count[1] > count[0] ? 1 : 0;
    const bool differ = count[0] != count[1];
    if (differ) {
        count[selected ^ 1u] = -1;
        kqvo_print("%s: map sizes differ, selected %d\n", 1, nd->name, static_cast<int>(selected));
    }
    int rc = mel_load(nd, m->copy_leb[selected], m->page_buffer, m->check_buffer);
    if (rc != 0 && count[selected ^ 1u] >= 0) {
        lebmap_chain_clear(m);
        rc = mel_load(nd, m->copy_leb[selected ^ 1u], m->page_buffer, m->check_buffer);
    }
    if (rc != 0) {
        kqvo_print("%s: error loading mel from any valid lebmap.\n", 3, nd->name);
        return rc;
    }
    for (unsigned c = 0; c < 2; ++c) {
        if (leb_state* s = m->copy_leb[c] < m->leb_count ? leb_get(nd, m->copy_leb[c]) : nullptr)
            s->reserved = 1;
        if (count[c] >= 0) {
            m->copy_valid[c] = 1;
            m->pages_written[c] = static_cast<std::uint16_t>(first_free[c]);
        }
    }
    m->cursor[0] = m->cursor[1] = lebmap_chain_end(m);
    if (differ)
        if (int crc = compact(m, selected); crc != 0) return crc;
    if (b && b->leb_cache) std::memset(b->leb_cache, 0, 16ull * b->leb_count);
    m->absent = false;
    m->cursor[0] = m->cursor[1] = lebmap_chain_end(m);
    int result = 0;
    for (unsigned c = 0; c < 2; ++c) {
        if (!m->rewrite_wanted[c]) continue;
        for (unsigned attempt = 0; attempt < lebmap_attempts; ++attempt)
            if ((rc = lebmap_write_copy(m, c)) == 0) break;
        if (rc < 0) result = rc;
    }
    return result;
}

}  // namespace

int lebmap_page_read(lebmap* m, std::uint16_t leb, std::uint32_t page, std::uint8_t* buffer) {
    const std::uint32_t d = lebmap_page_data_bytes(m, leb, page);
    int rc = nand_read_media(m->nd, leb, leb_page_offset(m->nd, leb, page), buffer, d, 0, nullptr,
                             nullptr);
    if (rc == 0 && all_ones(buffer, d)) return -KQVO_EERASED_PAGE;
    return rc;
}

int lebmap_load_header(lebmap* m, std::uint16_t a, std::uint8_t* out) {
    nand_dev* nd = m->nd;
    const std::uint32_t chunk = eb_header_first_area(nd);
    if (int rc = eb_header_pages_read(nd, a, m->page_buffer, 2 * chunk, nullptr); rc != 0)
        return rc;
    if (nand_read_media(nd, a, lebmap_header_offset(m), out, lebmap_header_bytes, 0, nullptr,
                        nullptr) != 0)
        return -EIO;
    raise_media_state(nd, a, leb_some_data);
    if (le_get<std::uint64_t>(out, 0) != lebmap_magic) return -EINVAL;
    struct {
        std::size_t offset;
        std::uint32_t card;
        const char* what;
    } const checks[] = {
        {28, m->planes, "num planes"},
        {20, m->chips_per_bank, "chips_per_bank"},
        {24, m->banks, "num banks"},
        {32, m->leb_count, "num blocks"},
    };
    for (const auto& c : checks) {
        const auto v = le_get<std::uint32_t>(out, c.offset);
        if (v != c.card) {
            kqvo_print("%s: LEB Map has geometry mismatch %s %d != %d\n", 3, nd->name, c.what,
                       static_cast<int>(v), static_cast<int>(c.card));
            return -EINVAL;
        }
    }
    if (a != le_get<std::uint32_t>(out, 12) && a != le_get<std::uint32_t>(out, 16)) {
        kqvo_print("%s: failed to load leb map header in block %u - EB mismatch!\n", 3, nd->name,
                   static_cast<unsigned>(a));
        return -EINVAL;
    }
    leb_state* s = leb_get(nd, a);
    for (unsigned bank = 0; s && bank < m->banks && bank < leb_max_banks; ++bank) {
        s->bank_layouts[bank].mask = le_get<std::uint32_t>(out, 40 + 8 * bank);
        leb_bank_update_usable(nd, a, bank);
        s->bank_layouts[bank].saved_mask = s->bank_layouts[bank].mask;
    }
    return 0;
}

int lebmap_load(nand_dev* nd) {
    lebmap* m = lebmap_of(nd);
    if (!m) return -EINVAL;
    lebmap_reset(nd);
    m->mutex.acquire();
    const int rc = load_locked(m);
    m->mutex.release();
    // A map that did not load keeps nothing half replayed.
    if (rc != 0 && m->absent) lebmap_reset(nd);
    return rc;
}

}  // namespace qvo::driver
