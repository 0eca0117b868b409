// Producers of the media event log: correction events, chip failure lists,
// upset counts and alerts on the LEB map's own copies, with the pad
// retirements they cause, and the query answer.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/lebmap.h"
#include "driver/ftl/mel.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

constexpr unsigned chips_max = 480;

bool bit_of(const std::uint32_t* map, unsigned i) {
    return map[i / 32] >> (i % 32) & 1;
}

bool device_failed(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    return nd->channel_state.load() == channel_state_failed || (b && b->fail_reason);
}

void take_seen(nand_dev* nd, std::uint16_t leb, std::uint32_t* out) {
    nand_bdev* b = nand_bdev_of(nd);
    leb_state* s = leb_get(nd, leb);
    b->ecc_lock.acquire();
    std::memcpy(out, s->ecc_seen, sizeof s->ecc_seen);
    b->ecc_lock.release();
}

// Appends kind 1 with one entry per chip set in `chips`; the value of each
// from `value_of`. -12 without memory.
template <typename F>
int append_corrections(lebmap* m, std::uint16_t leb, const std::uint32_t* chips, F value_of) {
    std::uint32_t n = 0;
    for (unsigned i = 0; i < chips_max; ++i) n += bit_of(chips, i);
    std::uint8_t* e = lebmap_entity_append(m, 1, static_cast<std::uint16_t>(10 + 8 * n));
    if (!e) return -ENOMEM;
    le_put<std::uint16_t>(e, 4, leb);
    le_put<std::uint32_t>(e, 6, n);
    std::uint32_t k = 0;
    for (unsigned i = 0; i < chips_max; ++i) {
        if (!bit_of(chips, i)) continue;
        le_put<std::uint16_t>(e, 10 + 8 * k, static_cast<std::uint16_t>(i));
        le_put<std::uint16_t>(e, 12 + 8 * k, leb);
        le_put<std::uint32_t>(e, 14 + 8 * k, value_of(i));
        ++k;
    }
    return 0;
}

int copy_on(lebmap* m, std::uint16_t leb) {
    for (unsigned c = 0; c < 2; ++c)
        if (m->copy_leb[c] == leb) return static_cast<int>(c);
    return -1;
}

}  // namespace

int lebmap_retire_chip(nand_dev* nd, std::uint16_t leb, unsigned chip) {
    lebmap* m = lebmap_of(nd);
    leb_state* s = leb_get(nd, leb);
    if (!m || !s || !m->chips_per_bank) return -EINVAL;
    const unsigned bank = chip / m->chips_per_bank, pad = chip % m->total_pads;
    if (bank >= leb_max_banks || !(s->bank_layouts[bank].saved_mask >> pad & 1)) return 1;
    if (leb_pads_check(nd, leb) != 0) {
        std::uint8_t* e = lebmap_entity_append(m, 0x101, 6);
        if (!e) return -ENOMEM;
        le_put<std::uint16_t>(e, 4, leb);
        lebmap_apply_action(nd, e);
        return 0;
    }
    std::uint8_t* e = lebmap_entity_append(m, 0x102, 66);
    if (!e) return -ENOMEM;
    le_put<std::uint16_t>(e, 4, leb);
    for (unsigned plane = 0; plane < m->planes; ++plane) {
        const unsigned i = bank * m->chips_per_bank + plane * m->total_pads + pad;
        e[6 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    lebmap_apply_action(nd, e);
    return 1;
}

int lebmap_copy_mark_failed(nand_dev* nd, unsigned copy, const std::uint8_t* bitmap) {
    lebmap* m = lebmap_of(nd);
    m->rewrite_wanted[copy] = 1;
    const std::uint16_t leb = m->copy_leb[copy];
    leb_state* s = leb_get(nd, leb);
    if (!s) return -ENOSPC;
    for (unsigned i = 0; bitmap && i < chips_max && i < m->chips_per_bank * m->banks; ++i)
        if (bitmap[i / 8] >> (i % 8) & 1)
            s->bank_layouts[i / m->chips_per_bank].saved_mask &= ~(1u << (i % m->total_pads));
    return leb_pads_check(nd, leb) != 0 ? -ENOSPC : 0;
}

int mel_add_context(nand_dev* nd, std::uint16_t leb, const mel_context* ctx) {
    lebmap* m = lebmap_of(nd);
    const leb_state* s = leb == 0xFFFF ? nullptr : leb_get(nd, leb);
    std::uint64_t erase_count = ctx ? ctx->erase_count : ~0ull;
    bool known = erase_count != ~0ull;
    if (!known && s) {
        erase_count = s->erase_count;
        known = true;
    }
    const std::uint64_t gigabytes =
        ctx && ctx->gigabytes ? ctx->gigabytes : nd->physical_bytes_written >> 30;
    const std::uint64_t when =
        ctx && ctx->time ? ctx->time : static_cast<std::uint64_t>(std::time(nullptr));
    if (known) {
        std::uint8_t* e = lebmap_entity_append(m, 0x201, 12);
        if (!e) return -ENOMEM;
        le_put<std::uint64_t>(e, 4, erase_count);
    }
    std::uint8_t* g = lebmap_entity_append(m, 0x202, 12);
    if (!g) return -ENOMEM;
    le_put<std::uint64_t>(g, 4, gigabytes);
    std::uint8_t* t = lebmap_entity_append(m, 0x203, 12);
    if (!t) return -ENOMEM;
    le_put<std::uint64_t>(t, 4, when);
    return 1;
}

int mel_handle_ecc_events(nand_dev* nd, std::uint16_t leb, const mel_context* ctx) {
    lebmap* m = lebmap_of(nd);
    leb_state* s = leb_get(nd, leb);
    if (!m || !s || device_failed(nd)) return -EINVAL;
    std::uint32_t seen[chips_max / 32];
    take_seen(nd, leb, seen);
    if (std::all_of(std::begin(seen), std::end(seen), [](std::uint32_t w) { return w == 0; }))
        return 1;
    m->mutex.acquire();
    int result =
        append_corrections(m, leb, seen, [&](unsigned i) { return std::uint32_t{s->ecc_max[i]}; });
    if (result == 0) {
        result = 1;
        for (unsigned i = 0; i < chips_max; ++i)
            if (bit_of(seen, i)) result = std::min(result, lebmap_retire_chip(nd, leb, i));
        if (int rc = mel_add_context(nd, leb, ctx); rc < 0) result = rc;
        if (!m->defer)
            if (int rc = lebmap_update(nd, false); rc < 0) result = rc;
    }
    m->mutex.release();
    return result;
}

int mel_add_usage_counts(nand_dev* nd, std::uint64_t value, std::uint32_t single,
                         std::uint32_t single_second, std::uint32_t multi) {
    lebmap* m = lebmap_of(nd);
    if (!m) return -EINVAL;
    if (!single && !single_second && !multi) return 0;
    m->mutex.acquire();
    std::atomic_ref<std::uint32_t>(nd->upsets[0]).fetch_add(single);
    std::atomic_ref<std::uint32_t>(nd->upsets[1]).fetch_add(single_second);
    std::atomic_ref<std::uint32_t>(nd->upsets[2]).fetch_add(multi);
    int result = -E2BIG;
    if (m->upset_entities < mel_upset_entity_limit) {
        result = -ENOMEM;
        if (std::uint8_t* e = lebmap_entity_append(m, 6, 24)) {
            le_put<std::uint64_t>(e, 4, value);
            le_put<std::uint32_t>(e, 12, single);
            le_put<std::uint32_t>(e, 16, single_second);
            le_put<std::uint32_t>(e, 20, multi);
            ++m->upset_entities;
            result = m->defer ? 0 : lebmap_update(nd, false);
        }
    }
    m->mutex.release();
    return result;
}

int mel_alert(nand_dev* nd, std::uint16_t leb, int flag) {
    lebmap* m = lebmap_of(nd);
    if (!m) return -EINVAL;
    const int copy = copy_on(m, leb);
    if (copy < 0) {
        kqvo_print("%s: MEL code alerted with invalid LEB %d  (%d %d)\n", 3, nd->name,
                   static_cast<int>(leb), static_cast<int>(m->copy_leb[0]),
                   static_cast<int>(m->copy_leb[1]));
        return -EINVAL;
    }
    if (!flag) return 0;
    leb_state* s = leb_get(nd, leb);
    std::uint32_t seen[chips_max / 32];
    take_seen(nd, leb, seen);
    std::uint8_t bitmap[60] = {};
    bool any = false;
    for (unsigned i = 0; i < chips_max; ++i)
        if (bit_of(seen, i)) {
            bitmap[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
            any = true;
        }
    m->mutex.acquire();
    int result = 0;
    if (any) {
        result = append_corrections(m, leb, seen, [&](unsigned i) {
            return static_cast<std::uint32_t>(s->ecc_aux[i]) << 16 | s->ecc_max[i];
        });
        if (result == 0) {
            std::uint8_t* e = lebmap_entity_append(m, 0x102, 66);
            if (!e)
                result = -ENOMEM;
            else {
                le_put<std::uint16_t>(e, 4, leb);
                std::memcpy(e + 6, bitmap, 60);
            }
        }
    }
    if (result == 0)
        result = lebmap_copy_mark_failed(nd, static_cast<unsigned>(copy), any ? bitmap : nullptr);
    m->mutex.release();
    return result;
}

int mel_ecc_event(nand_dev* nd, const std::uint8_t* r) {
    lebmap* m = lebmap_of(nd);
    if (!m || device_failed(nd)) return -EINVAL;
    const auto leb32 = le_get<std::uint32_t>(r, 0);
    if (leb32 >= m->leb_count) {
        kqvo_print("%s: ecc event: Invalid LEB %d passed in (%d blocks)\n", 3, nd->name,
                   static_cast<int>(leb32), static_cast<int>(m->leb_count));
        return -EINVAL;
    }
    const auto leb = static_cast<std::uint16_t>(leb32);
    const auto kind = le_get<std::uint32_t>(r, 4);
    mel_context ctx{le_get<std::uint64_t>(r, 968), le_get<std::uint64_t>(r, 976),
                    le_get<std::uint64_t>(r, 984)};
    const unsigned chips = std::min(chips_max, m->chips_per_bank * m->banks);
    switch (kind) {
        case 1: {
            for (unsigned i = 0; i < chips; ++i)
                if (r[8 + i])
                    leb_note_ecc_correction(nd, leb, i, static_cast<std::uint8_t>(r[8 + i] | 0x80));
            int rc = mel_handle_ecc_events(nd, leb, &ctx);
            leb_reset_pads(nd, leb);
            return rc < 0 ? rc : 0;
        }
        case 6:
            return mel_add_usage_counts(nd, le_get<std::uint64_t>(r, 8),
                                        le_get<std::uint32_t>(r, 16), le_get<std::uint32_t>(r, 20),
                                        le_get<std::uint32_t>(r, 24));
        case 2:
        case 3:
        case 4: return 0;
        case 5: break;
        default: return -EINVAL;
    }
    // Kind 5: chip failures.
    std::uint8_t failing[60] = {};
    std::uint32_t n = 0;
    for (unsigned i = 0; i < chips; ++i)
        if (le_get<std::int16_t>(r, 8 + 2 * i) != -1) {
            failing[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
            ++n;
        }
    m->mutex.acquire();
    const int copy = copy_on(m, leb);
    int result = 0;
    if (copy >= 0)
        if (int rc = lebmap_copy_mark_failed(nd, static_cast<unsigned>(copy), failing); rc != 0) {
            m->mutex.release();
            return rc;
        }
    std::uint8_t* e = lebmap_entity_append(m, 5, static_cast<std::uint16_t>(26 + 4 * n));
    if (!e) {
        m->mutex.release();
        return -ENOMEM;
    }
    le_put<std::uint16_t>(e, 4, leb);
    le_put<std::uint64_t>(e, 6, le_get<std::uint64_t>(r, 992));
    le_put<std::uint64_t>(e, 14, le_get<std::uint64_t>(r, 1000));
    le_put<std::uint32_t>(e, 22, n);
    std::uint32_t k = 0;
    for (unsigned i = 0; i < chips; ++i) {
        const auto value = le_get<std::int16_t>(r, 8 + 2 * i);
        if (value == -1) continue;
        le_put<std::uint16_t>(e, 26 + 4 * k, static_cast<std::uint16_t>(i));
        le_put<std::int16_t>(e, 28 + 4 * k, value);
        ++k;
        if (copy < 0) result = std::min(result, lebmap_retire_chip(nd, leb, i));
    }
    if (int rc = mel_add_context(nd, leb, &ctx); rc < 0) result = std::min(result, rc);
    if (!m->defer)
        if (int rc = lebmap_update(nd, copy >= 0); rc < 0) result = std::min(result, rc);
    m->mutex.release();
    leb_reset_pads(nd, leb);
    return result < 0 ? result : 0;
}

std::uint64_t mel_query_build(nand_dev* nd, const char* identity, std::uint8_t* out,
                              std::uint64_t size) {
    lebmap* m = lebmap_of(nd);
    m->mutex.acquire();
    const std::uint64_t total = lebmap_chain_bytes(m) + mel_query_header_bytes;
    if (size < total) {
        m->mutex.release();
        return total;
    }
    std::memset(out, 0, mel_query_header_bytes);
    le_put<std::uint32_t>(out, 0, static_cast<std::uint32_t>(total));
    le_put<std::uint32_t>(out, 4, m->total_pads);
    le_put<std::uint32_t>(out, 8, m->planes);
    le_put<std::uint32_t>(out, 12, m->banks);
    le_put<std::uint32_t>(out, 16, m->leb_count);
    le_put<std::uint32_t>(out, 20, 4);
    le_put<std::uint32_t>(out, 24, le_get<std::uint32_t>(m->saved_header[0], 36));
    if (identity)  // zero-terminated within its 129 bytes
        std::memcpy(out + 28, identity, ::strnlen(identity, 128));
    le_put<std::uint32_t>(out, 157, m->copy_leb[0]);
    le_put<std::uint32_t>(out, 161, m->copy_leb[1]);
    std::uint64_t at = mel_query_header_bytes;
    for (const lebmap_chunk* c = m->head; c; c = c->next) {
        std::memcpy(out + at, c->bytes, c->used);
        at += c->used;
    }
    m->mutex.release();
    return total;
}

}  // namespace qvo::driver
