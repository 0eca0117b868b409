#include "driver/bdev/leb_state.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

#include "driver/bdev/nand_bdev.h"
#include "driver/port/kqvo_mem.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

namespace {

nand_bdev* tables(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    return b && b->lebs ? b : nullptr;
}

void cache_clear(nand_bdev* b, std::uint16_t leb)
{
    b->capacity_cache[leb][0] = 0;
    b->capacity_cache[leb][1] = 0;
}

// Takes whole ECC chunks off `r` until it is a multiple of `unit`; 0 when
// one chunk or less is left.
std::uint32_t trim(std::uint32_t r, std::uint32_t chunk, std::uint32_t unit)
{
    while (r > chunk && unit && r % unit != 0)
        r -= chunk;
    return r <= chunk ? 0 : r;
}

// Writes a layout word only when its value changes, whole, so a reader
// holding no lock sees it old or new and unchanged words are never written.
template <typename T>
void update_word(T& word, T value)
{
    if (leb_word_load(word) != value)
        leb_word_store(word, value);
}

std::uint32_t now_seconds()
{
    // Monotonic seconds are all the stand-in offers; block times only order
    // erases against each other.
    return static_cast<std::uint32_t>(qvo::kernel::clock_us() / 1000000);
}

}  // namespace

bool pad_bitmap_filter(nand_dev* nd, std::uint16_t leb, std::uint64_t (&failed)[8]) {
    nand_bdev* b = tables(nd);
    leb_state* l = leb_get(nd, leb);
    if (!b || !l) return false;
    const std::uint32_t pads = b->geo.total_pads, planes = b->geo.planes ? b->geo.planes : 1;
    const std::uint32_t positions =
        std::min<std::uint32_t>(b->geo.banks * planes * pads, leb_ecc_positions);
    bool left = false;
    for (std::uint32_t i = 0; i < leb_ecc_positions; ++i) {
        if (!(failed[i / 64] >> (i % 64) & 1)) continue;
        const std::uint32_t bank = pads ? i / (pads * planes) : 0;
        const bool good = i < positions && bank < leb_max_banks &&
                          (leb_word_load(l->bank_layouts[bank].mask) >> (i % pads) & 1);
        if (good)
            left = true;
        else
            failed[i / 64] &= ~(1ull << (i % 64));
    }
    return !left;
}

int pad_parity_select(bool parity, std::uint32_t mask, std::uint16_t rotation) {
    const unsigned k = static_cast<unsigned>(std::popcount(mask));
    if (!parity || k == 0) return -1;
    unsigned rank = k - 1 - rotation % k;
    for (int pad = 0; pad < 32; ++pad) {
        if (!(mask & (1u << pad))) continue;
        if (rank-- == 0) return pad;
    }
    return -1;
}

const char* leb_media_state_name(int state)
{
    static const char* const names[] = {"UNKNOWN",        "MAC_READABLE", "SOME_DATA",      "PARTIAL_WRITEABLE",
                                        "PARTIAL_CLOSED", "FULL_CLOSED",  "ERASED_PARTIAL", "ERASED_FULL"};
    return state >= 0 && state < 8 ? names[state] : "UNKNOWN";
}

int leb_state_init(nand_dev* nd, std::uint32_t count)
{
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || b->lebs || count == 0 || count > 0xFFFF)
        return -EINVAL;
    auto* lebs = static_cast<leb_state*>(kqvo_zalloc_tagged(sizeof(leb_state) * count, KQVO_TAG_LARGE));
    auto* cache = static_cast<std::uint64_t(*)[2]>(kqvo_zalloc_tagged(16ull * count, KQVO_TAG_LARGE));
    if (!lebs || !cache) {
        kqvo_free(lebs);
        kqvo_free(cache);
        return -ENOMEM;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        leb_state& s = lebs[i];
        s.last_index = leb_none;
        s.pool_prev = s.pool_next = leb_none;
        for (auto& bank : s.bank_layouts)
            bank.sticky = -1;
        for (auto& v : s.ecc_aux)
            v = 0xFFFF;
    }
    b->lebs = lebs;
    b->capacity_cache = cache;
    b->leb_count = count;
    std::memset(b->bank_pad_table, 0, sizeof b->bank_pad_table);
    b->pool_count = 0;
    b->pool_capacity = 0;
    b->pool_head = b->pool_tail = leb_none;
    return 0;
}

void leb_state_fini(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    if (!b)
        return;
    kqvo_free(b->lebs);
    kqvo_free(b->capacity_cache);
    b->lebs = nullptr;
    b->capacity_cache = nullptr;
    b->leb_count = 0;
    b->pool_count = 0;
    b->pool_capacity = 0;
    b->pool_head = b->pool_tail = leb_none;
}

leb_state* leb_get(nand_dev* nd, std::uint32_t leb)
{
    nand_bdev* b = tables(nd);
    return b && leb < b->leb_count ? &b->lebs[leb] : nullptr;
}

void leb_bank_update_usable(nand_dev* nd, std::uint16_t leb, unsigned bank)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count || bank >= leb_max_banks)
        return;
    const nand_geometry& g = b->geo;
    leb_state& s = b->lebs[leb];
    leb_bank_layout& stored = s.bank_layouts[bank];
    leb_bank_layout l = stored;
    l.parity_pad = static_cast<std::uint32_t>(
        pad_parity_select(g.parity_pads != 0, l.mask, leb_word_load(s.seed)));
    if (g.parity_pads)
        l.use_mask = l.parity_pad < 32 ? l.mask & ~(1u << l.parity_pad) : l.mask;
    else
        l.use_mask = l.mask & (g.data_pads >= 32 ? 0xFFFFFFFFu : (1u << g.data_pads) - 1);
    l.use_pads = static_cast<std::uint32_t>(std::popcount(l.use_mask));
    l.sticky = -1;
    const std::uint64_t d =
        g.vstripe_size ? static_cast<std::uint64_t>(g.page_bytes / g.vstripe_size) * g.vstripe_size * l.use_pads : 0;
    const std::uint32_t chunk = g.ecc_chunk_size_raw;
    std::uint32_t r = 0;
    if (g.planes == 2) {
        r = static_cast<std::uint32_t>(2 * d / chunk * chunk);
        if (s.flags & leb_flag_plane_split) {
            r = trim(r, chunk, g.program_unit);
            l.plane0_bytes = g.program_unit ? r / 2 / g.program_unit * g.program_unit : r / 2;
            l.plane1_bytes = r - l.plane0_bytes;
        } else {
            r = trim(r, chunk, 2 * g.program_unit);
            l.plane0_bytes = l.plane1_bytes = r / 2;
        }
    } else {
        r = trim(static_cast<std::uint32_t>(d / chunk * chunk), chunk, g.program_unit);
        l.plane0_bytes = r;
        l.plane1_bytes = 0;
    }
    l.raw_bytes = r;
    l.data_bytes = r / chunk * g.ecc_chunk_size;

    const bool resized = l.raw_bytes != stored.raw_bytes || l.data_bytes != stored.data_bytes ||
                         l.plane0_bytes != stored.plane0_bytes || l.plane1_bytes != stored.plane1_bytes;
    update_word(stored.parity_pad, l.parity_pad);
    update_word(stored.use_mask, l.use_mask);
    update_word(stored.use_pads, l.use_pads);
    update_word(stored.sticky, l.sticky);
    update_word(stored.plane0_bytes, l.plane0_bytes);
    update_word(stored.plane1_bytes, l.plane1_bytes);
    update_word(stored.raw_bytes, l.raw_bytes);
    update_word(stored.data_bytes, l.data_bytes);
    if (resized)
        cache_clear(b, leb);
}

void leb_set_seed_value(nand_dev* nd, std::uint16_t leb, std::uint16_t seed)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count)
        return;
    leb_state& s = b->lebs[leb];
    leb_word_store(s.seed, seed);
    leb_word_store(s.variant, static_cast<std::uint8_t>(b->geo.header_variant ? 2 : 255));
    // The parity pad follows the seed.
    for (unsigned bank = 0; bank < b->geo.banks; ++bank)
        leb_bank_update_usable(nd, leb, bank);
}

void leb_pads_init(nand_dev* nd, std::uint16_t leb)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count)
        return;
    leb_state& s = b->lebs[leb];
    cache_clear(b, leb);
    s.reserved = 0;
    s.marks = 0;
    s.seed = 0;
    s.variant = b->geo.header_variant ? 2 : 255;
    const std::uint32_t all = b->geo.total_pads >= 32 ? 0xFFFFFFFFu : (1u << b->geo.total_pads) - 1;
    for (unsigned bank = 0; bank < b->geo.banks; ++bank) {
        s.bank_layouts[bank].mask = all;
        s.bank_layouts[bank].saved_mask = all;
        leb_bank_update_usable(nd, leb, bank);
    }
}

void leb_pad_update_usable(nand_dev* nd, std::uint16_t leb, unsigned pad_index)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count || b->geo.total_pads == 0)
        return;
    const unsigned per_bank = b->geo.total_pads * b->geo.planes;
    const unsigned bank = pad_index / per_bank;
    const unsigned pad = pad_index % b->geo.total_pads;
    if (bank >= b->geo.banks)
        return;
    b->lebs[leb].bank_layouts[bank].mask &= ~(1u << pad);
    leb_bank_update_usable(nd, leb, bank);
}

void leb_reset_pads(nand_dev* nd, std::uint16_t leb)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count)
        return;
    leb_state& s = b->lebs[leb];
    leb_ecc_clear(nd, leb);
    for (unsigned bank = 0; bank < b->geo.banks; ++bank) {
        s.bank_layouts[bank].mask = s.bank_layouts[bank].saved_mask;
        leb_bank_update_usable(nd, leb, bank);
    }
}

int leb_pads_check(nand_dev* nd, std::uint16_t leb)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count)
        return 0;
    for (unsigned bank = 0; bank < b->geo.banks; ++bank)
        if (static_cast<std::uint32_t>(std::popcount(b->lebs[leb].bank_layouts[bank].saved_mask)) <=
            b->geo.min_good_pads)
            return -ENOSPC;
    return 0;
}

void leb_set_plane_split(nand_dev* nd, std::uint16_t leb)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count)
        return;
    const std::uint32_t before = std::atomic_ref(b->lebs[leb].flags).fetch_or(leb_flag_plane_split);
    if (!(before & leb_flag_plane_split))
        for (unsigned bank = 0; bank < b->geo.banks; ++bank)
            leb_bank_update_usable(nd, leb, bank);
}

std::uint32_t leb_usable_size(nand_dev* nd, std::uint16_t leb)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count)
        return 0;
    std::uint32_t sum = 0;
    for (unsigned bank = 0; bank < b->geo.banks; ++bank)
        sum += b->lebs[leb].bank_layouts[bank].data_bytes;
    return sum;
}

std::uint32_t leb_raw_row_size(nand_dev* nd, std::uint16_t leb)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count)
        return 0;
    std::uint32_t sum = 0;
    for (unsigned bank = 0; bank < b->geo.banks; ++bank)
        sum += b->lebs[leb].bank_layouts[bank].raw_bytes;
    return sum;
}

std::uint64_t leb_capacity_cached(nand_dev* nd, std::uint16_t leb)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count)
        return 0;
    std::uint64_t& cached = b->capacity_cache[leb][0];
    if (cached == 0)
        cached = static_cast<std::uint64_t>(leb_usable_size(nd, leb)) * (b->geo.block_num_pages / b->geo.banks);
    return cached;
}

std::uint64_t leb_page_offset(nand_dev* nd, std::uint16_t leb, std::uint32_t page)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count)
        return 0;
    const unsigned banks = b->geo.banks;
    std::uint64_t offset = static_cast<std::uint64_t>(page / banks) * leb_usable_size(nd, leb);
    for (unsigned bank = 0; bank < page % banks; ++bank)
        offset += b->lebs[leb].bank_layouts[bank].data_bytes;
    return offset;
}

void leb_offset_to_page(nand_dev* nd, leb_addr in, leb_page_addr* out)
{
    *out = {in.leb, 0, 0};
    nand_bdev* b = tables(nd);
    const std::uint32_t row = leb_usable_size(nd, in.leb);
    if (!b || row == 0)
        return;
    std::uint32_t page = static_cast<std::uint32_t>(in.offset / row) * b->geo.banks;
    std::uint64_t rest = in.offset % row;
    for (unsigned bank = 0; bank + 1 < b->geo.banks; ++bank) {
        const std::uint32_t bytes = b->lebs[in.leb].bank_layouts[bank].data_bytes;
        if (rest < bytes)
            break;
        rest -= bytes;
        ++page;
    }
    out->page = static_cast<std::uint16_t>(page);
    out->offset = static_cast<std::uint32_t>(rest);
}

leb_addr leb_addr_unpack(nand_dev* nd, std::uint64_t packed, std::uint32_t* out_page_bytes)
{
    const auto leb = static_cast<std::uint16_t>(packed);
    const auto page = static_cast<std::uint16_t>(packed >> 16);
    const auto byte = static_cast<std::uint32_t>(packed >> 32);
    nand_bdev* b = tables(nd);
    if (leb == leb_none || !b || leb >= b->leb_count) {
        if (out_page_bytes)
            *out_page_bytes = 0;
        return {0, leb};
    }
    if (out_page_bytes)
        *out_page_bytes = b->lebs[leb].bank_layouts[page % b->geo.banks].data_bytes;
    return {leb_page_offset(nd, leb, page) + byte, leb};
}

namespace {

// Moves a packed address forward over the bank pages' `raw_bytes` (raw) or
// `data_bytes` (data).
int advance(nand_dev* nd, std::uint64_t* packed, std::uint64_t bytes, bool raw)
{
    nand_bdev* b = tables(nd);
    const auto leb = static_cast<std::uint16_t>(*packed);
    if (!b || leb >= b->leb_count)
        return -EINVAL;
    std::uint32_t page = static_cast<std::uint16_t>(*packed >> 16);
    std::uint64_t byte = static_cast<std::uint32_t>(*packed >> 32);
    for (;;) {
        const leb_bank_layout& l = b->lebs[leb].bank_layouts[page % b->geo.banks];
        const std::uint32_t size = raw ? l.raw_bytes : l.data_bytes;
        if (byte + bytes < size)
            break;
        bytes -= size > byte ? size - byte : 0;
        byte = 0;
        if (++page >= b->geo.block_num_pages)
            return -EINVAL;
    }
    *packed = media_addr_pack(leb, static_cast<std::uint16_t>(page), static_cast<std::uint32_t>(byte + bytes));
    return 0;
}

}  // namespace

int leb_cursor_advance(nand_dev* nd, std::uint64_t* packed, std::uint64_t bytes)
{
    return advance(nd, packed, bytes, true);
}

int media_addr_advance(nand_dev* nd, std::uint64_t* packed, std::uint64_t bytes)
{
    return advance(nd, packed, bytes, false);
}

std::uint32_t leb_bank_plane_data(nand_dev* nd, std::uint16_t leb, unsigned bank, bool second)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count || bank >= leb_max_banks)
        return 0;
    const leb_bank_layout& l = b->lebs[leb].bank_layouts[bank];
    const std::uint32_t raw = b->geo.ecc_chunk_size_raw, data = b->geo.ecc_chunk_size;
    const std::uint32_t p = l.plane0_bytes;
    std::uint32_t tail = p % raw;
    if (tail > data)
        tail = data;
    const std::uint32_t first = tail + p / raw * data;
    return second ? l.data_bytes - first : first;
}

std::uint64_t leb_packet_area_end(nand_dev* nd, std::uint16_t leb, const log_geometry& geometry)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count)
        return 0;
    const log_geometry& d = b->geo.default_geometry;
    const bool is_default = geometry.header_size == d.header_size && geometry.tail_reserve == d.tail_reserve &&
                            geometry.packet_size == d.packet_size && geometry.payload_size == d.payload_size;
    if (is_default && b->capacity_cache[leb][1] != 0)
        return b->capacity_cache[leb][1];
    const std::uint64_t u = leb_capacity_cached(nd, leb);
    const std::uint64_t h = geometry.header_size, t = geometry.tail_reserve, p = geometry.packet_size;
    const std::uint64_t end = p == 0 || u < t + h ? h : h + p * ((u - t - h) / p);
    if (is_default)
        b->capacity_cache[leb][1] = end;
    return end;
}

std::uint32_t leb_bytes_to_page_end(nand_dev* nd, const log_geometry& geometry, leb_addr* position,
                                    std::uint32_t need)
{
    leb_state* l = leb_get(nd, position->leb);
    nand_bdev* b = tables(nd);
    if (!l || !b)
        return 0;
    const std::uint64_t end = leb_packet_area_end(nd, position->leb, geometry);
    if (position->offset > end)
        return 0;
    leb_page_addr at{};
    leb_offset_to_page(nd, *position, &at);
    const std::uint32_t page_bytes = l->bank_layouts[at.page % b->geo.banks].data_bytes;
    const std::uint64_t page_start = position->offset - at.offset;
    std::uint32_t r = page_bytes > at.offset ? page_bytes - at.offset : 0;
    if (end >= page_start && end < page_start + page_bytes && end > position->offset)
        r = 0;
    if (r >= need)
        return 0;
    std::uint64_t offset = position->offset + r;
    std::uint32_t pad = 0;
    if (geometry.packet_size && offset >= geometry.header_size) {
        const std::uint64_t into = (offset - geometry.header_size) % geometry.packet_size;
        pad = into ? static_cast<std::uint32_t>(geometry.packet_size - into) : 0;
    }
    position->offset = offset + pad;
    return r + pad;
}

void leb_set_media_state(nand_dev* nd, std::uint16_t leb, int state)
{
    leb_state* s = leb_get(nd, leb);
    if (!s)
        return;
    if (state > s->media_state || s->media_state == leb_erased_full || state == leb_unknown)
        s->media_state = static_cast<std::int8_t>(state);
}

void leb_erase_completed(nand_dev* nd, std::uint16_t leb)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count)
        return;
    leb_state& s = b->lebs[leb];
    ++b->erases_completed;
    b->erase_bytes += leb_capacity_cached(nd, leb);
    s.seed = 0;
    s.variant = b->geo.header_variant ? 2 : 255;
    std::atomic_ref(s.erase_count).fetch_add(1);
    s.erase_time = now_seconds();
    std::memset(s.bank_reads, 0, sizeof s.bank_reads);
    s.last_index = leb_none;
    s.marks &= static_cast<std::uint8_t>(~1u);
    s.media_state = leb_erased_full;
    s.index_units = 0;
    std::memset(s.fail_map, 0, sizeof s.fail_map);
}

void leb_note_ecc_correction(nand_dev* nd, std::uint16_t leb, unsigned pos, std::uint8_t level)
{
    nand_bdev* b = tables(nd);
    if (!b || leb >= b->leb_count || pos >= leb_ecc_positions)
        return;
    leb_state& s = b->lebs[leb];
    const unsigned per_bank = b->geo.total_pads * b->geo.planes;
    b->ecc_lock.acquire();
    if (s.ecc_max[pos] < level) {
        s.ecc_max[pos] = level;
        s.ecc_seen[pos / 32] |= 1u << (pos % 32);
    }
    if (per_bank) {
        std::uint8_t& cell = b->bank_pad_table[(pos / per_bank) % leb_max_banks][pos % b->geo.total_pads];
        if (cell != 255)
            ++cell;
    }
    b->ecc_lock.release();
}

void leb_ecc_table_take(nand_dev* nd, std::uint8_t (*out)[30])
{
    nand_bdev* b = nand_bdev_of(nd);
    if (!b)
        return;
    b->ecc_lock.acquire();
    if (out)
        std::memcpy(out, b->bank_pad_table, sizeof b->bank_pad_table);
    std::memset(b->bank_pad_table, 0, sizeof b->bank_pad_table);
    b->ecc_lock.release();
}

}  // namespace qvo::driver
