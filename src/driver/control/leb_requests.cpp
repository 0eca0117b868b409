#include "driver/control/leb_requests.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

#include "control_api/control_records.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/control/control_ioctl.h"
#include "driver/ctrl/ctrl_print.h"

namespace qvo::driver {

namespace {

namespace api = qvo::control_api;

const char* name_of(const card_control* card)
{
    return card->pd->control_name[0] ? card->pd->control_name : "zdv??";
}

// The card's erase-block tables, or none before their set-up.
nand_bdev* tables_of(card_control* card)
{
    nand_bdev* b = nand_bdev_of(&card->pd->nand);
    return b && b->lebs ? b : nullptr;
}

std::uint32_t leb_count(card_control* card)
{
    nand_bdev* b = tables_of(card);
    return b ? b->leb_count : 0;
}

bool channel_ok(card_control* card, std::uint32_t channel)
{
    if (channel == 0)
        return true;
    ctrl_print(ctrl_info, "%s: Channel number too high", name_of(card));
    return false;
}

// Data and raw offsets inside a bank page: each raw ECC chunk carries one
// data chunk.
std::uint32_t data_to_raw(const nand_geometry& g, std::uint32_t data)
{
    if (g.ecc_chunk_size == 0)
        return data;
    return data + (g.ecc_chunk_size_raw - g.ecc_chunk_size) * (data / g.ecc_chunk_size);
}

std::uint32_t raw_to_data(const nand_geometry& g, std::uint32_t raw)
{
    if (g.ecc_chunk_size_raw == 0)
        return raw;
    return raw - (g.ecc_chunk_size_raw - g.ecc_chunk_size) * (raw / g.ecc_chunk_size_raw);
}

// Copies the caller's record in and finds the erase-block tables that hold
// the record's block: the tables, or null with *rc the answer (-EFAULT for
// a failed copy, -EINVAL without tables or for a block past their end).
template <typename Record>
nand_bdev* leb_record_in(card_control* card, std::uint64_t user, Record* r, int* rc)
{
    *rc = control_copy_from_user(r, user, sizeof *r) != 0 ? -EFAULT : 0;
    nand_bdev* b = *rc == 0 ? tables_of(card) : nullptr;
    if (*rc == 0 && (!b || r->leb >= b->leb_count))
        *rc = -EINVAL;
    return *rc == 0 ? b : nullptr;
}

// Writes the answer of a per-block table request: the caller's header with
// the block count, then `n` entries of `width` bytes, 0 past the last block.
// The card's own entries are built in one buffer (never more than its
// block count, whatever the caller asks for) and go out with the header and
// the zero tail in one copy.
template <typename Fill>
int table_answer(card_control* card, std::uint64_t user, api::leb_table_header* header, std::uint32_t n,
                 std::size_t width, Fill fill)
{
    const std::uint64_t total = 16 + static_cast<std::uint64_t>(n) * width;
    if (!control_user_span_allows(user, total))
        return -EFAULT;
    const std::uint32_t lebs = leb_count(card);
    header->lebs = lebs;
    const std::uint32_t filled = std::min(n, lebs);
    thread_local std::vector<std::uint8_t> entries;
    entries.resize(static_cast<std::size_t>(filled) * width);
    std::memset(entries.data(), 0, entries.size());
    for (std::uint32_t i = 0; i < filled; ++i)
        fill(i, entries.data() + static_cast<std::size_t>(i) * width);
    const control_user_piece pieces[] = {
        {header, sizeof *header},
        {entries.data(), entries.size()},
        {nullptr, static_cast<std::size_t>(n - filled) * width},
    };
    return control_copy_to_user_gather(user, pieces, std::size(pieces));
}

}  // namespace

int leb_get_mapping(card_control* card, std::uint64_t user)
{
    api::leb_mapping_record r;
    if (control_copy_from_user(&r, user, sizeof r) != 0)
        return -EFAULT;
    if (!channel_ok(card, r.channel))
        return -EINVAL;
    nand_bdev* b = tables_of(card);
    if (!b)
        return -ENOENT;
    const std::uint16_t leb = r.leb;
    if (leb >= b->leb_count) {
        ctrl_print(ctrl_info, "%s: Invalid LEB %u passed in (%d blocks)", name_of(card), static_cast<unsigned>(leb),
                   static_cast<int>(b->leb_count));
        return -EINVAL;
    }
    const leb_state& s = b->lebs[leb];
    r.reserved = s.reserved;
    static_assert(std::size(r.banks) == leb_max_banks);
    for (unsigned bank = 0; bank < leb_max_banks; ++bank) {
        r.banks[bank].mask[0] = r.banks[bank].mask[1] = leb_word_load(s.bank_layouts[bank].mask);
        r.parity_pad[bank] = leb_word_load(s.bank_layouts[bank].parity_pad);
    }
    return control_copy_to_user(user, &r, sizeof r);
}

int leb_count_unmapped(card_control* card, std::uint64_t user)
{
    api::count_unmapped_record r;
    if (control_copy_from_user(&r, user, sizeof r) != 0)
        return -EFAULT;
    if (!channel_ok(card, r.channel))
        return -EINVAL;
    nand_bdev* b = tables_of(card);
    const std::uint32_t lebs = b ? b->leb_count : 0;
    const std::uint16_t first = r.first;
    if (first >= lebs) {
        ctrl_print(ctrl_info, "%s: Invalid LEB %d passed in (%d blocks)", name_of(card), static_cast<int>(first),
                   static_cast<int>(lebs));
        return -EINVAL;
    }
    // Blocks holding a copy of the LEB map (1) or retired (2) are not counted.
    const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(first) + r.count, lebs);
    std::uint32_t count = 0;
    for (std::uint64_t leb = first; leb < end; ++leb)
        if (b->lebs[leb].reserved == 0)
            ++count;
    r.unmapped = count;
    return control_copy_to_user(user, &r, sizeof r);
}

int leb_get_size(card_control* card, std::uint64_t user)
{
    api::leb_size_record r;
    int rc;
    nand_bdev* b = leb_record_in(card, user, &r, &rc);
    if (!b)
        return rc;
    const std::uint16_t leb = r.leb;
    nand_dev* nd = &card->pd->nand;
    const std::uint32_t per_bank = b->geo.block_num_pages / b->geo.banks;
    r.capacity = leb_capacity_cached(nd, leb);
    r.raw_size = static_cast<std::uint64_t>(leb_raw_row_size(nd, leb)) * per_bank;
    r.leb = leb;
    r.pages = static_cast<std::uint16_t>(b->geo.block_num_pages);
    return control_copy_to_user(user, &r, sizeof r);
}

int leb_get_layout(card_control* card, std::uint64_t user)
{
    api::leb_layout_record r;
    int rc;
    nand_bdev* b = leb_record_in(card, user, &r, &rc);
    if (rc == -EFAULT)
        return rc;
    const std::uint16_t leb = r.leb;
    const std::uint16_t page = r.page;
    if (!b) {
        std::memset(&r, 0xFF, offsetof(api::leb_layout_record, leb));
        return control_copy_to_user(user, &r, sizeof r);
    }
    nand_dev* nd = &card->pd->nand;
    const unsigned bank = page % b->geo.banks;
    const leb_bank_layout& l = b->lebs[leb].bank_layouts[bank];
    const bool two_planes = b->geo.planes > 1;
    const std::uint32_t first_data = leb_bank_plane_data(nd, leb, bank, false);
    r.page_offset = leb_page_offset(nd, leb, page);
    r.plane0_data = first_data;
    r.plane1_data = two_planes ? l.data_bytes - first_data : 0;
    r.plane0_raw = l.plane0_bytes;
    r.plane1_raw = two_planes ? l.raw_bytes - l.plane0_bytes : 0;
    r.data_bytes = l.data_bytes;
    r.raw_bytes = l.raw_bytes;
    return control_copy_to_user(user, &r, sizeof r);
}

int leb_convert_address(card_control* card, std::uint64_t user)
{
    api::convert_address_record r;
    if (control_copy_from_user(&r, user, sizeof r) != 0)
        return -EFAULT;
    const std::uint32_t mode = r.mode;
    const unsigned source = mode & 0xFF;
    if (source < 1 || source > 3)
        return -EINVAL;
    nand_dev* nd = &card->pd->nand;
    nand_bdev* b = tables_of(card);
    const nand_geometry geo = b ? b->geo : nand_geometry{};

    // Every source becomes {block, bank page, data offset in the page}, and
    // form 1 when it is the source.
    leb_page_addr page{};
    leb_addr linear{};
    if (source == 1) {
        linear = {r.linear_offset, r.linear_leb};
        leb_offset_to_page(nd, linear, &page);
    } else if (source == 2) {
        page = {r.data.leb, r.data.page, r.data.offset};
    } else {
        page = {r.raw.leb, r.raw.page, raw_to_data(geo, r.raw.offset)};
    }
    if (source != 1)
        linear = page.leb == leb_none ? leb_addr{0, leb_none}
                                      : leb_addr{leb_page_offset(nd, page.leb, page.page) + page.offset, page.leb};

    if ((mode & 0x10000) && source != 1) {
        r.linear_offset = linear.offset;
        r.linear_leb = linear.leb;
    }
    if ((mode & 0x20000) && source != 2) {
        r.data = {page.leb, page.page, page.offset};
    }
    if ((mode & 0x40000) && source != 3) {
        r.raw = {page.leb, page.page, data_to_raw(geo, page.offset)};
    }
    return control_copy_to_user(user, &r, sizeof r);
}

int leb_get_erase_counts(card_control* card, std::uint64_t user)
{
    api::leb_table_header header;
    if (control_copy_from_user(&header, user, sizeof header) != 0)
        return -EFAULT;
    const std::uint32_t n = header.entries;
    if (n == 0)
        return -EINVAL;
    nand_bdev* b = tables_of(card);
    return table_answer(card, user, &header, n, 4, [b](std::uint32_t leb, std::uint8_t* entry) {
        const leb_state& s = b->lebs[leb];
        // An erased block's count lives in the card's stored record, which
        // is never loaded here: its count is unknown.
        const bool unknown = s.media_state >= leb_erased_partial;
        const std::uint32_t count = unknown ? 0xFFFFFFFF : s.erase_count;
        std::memcpy(entry, &count, sizeof count);
    });
}

int leb_get_bank_reads(card_control* card, std::uint64_t user)
{
    api::leb_table_header header;
    if (control_copy_from_user(&header, user, sizeof header) != 0)
        return -EFAULT;
    if (header.word_0 != 0)
        return -EINVAL;
    nand_bdev* b = tables_of(card);
    return table_answer(card, user, &header, header.entries, 32,
                        [b](std::uint32_t leb, std::uint8_t* entry) {
                            std::memcpy(entry, b->lebs[leb].bank_reads, 32);
                        });
}

int leb_set_seed(card_control* card, std::uint64_t user)
{
    api::leb_seed_record r;
    int rc;
    if (!leb_record_in(card, user, &r, &rc))
        return rc;
    leb_set_seed_value(&card->pd->nand, r.leb, r.seed);
    return 0;
}

int leb_get_seed(card_control* card, std::uint64_t user)
{
    api::leb_seed_record r;
    int rc;
    nand_bdev* b = leb_record_in(card, user, &r, &rc);
    if (!b)
        return rc;
    r.seed = leb_word_load(b->lebs[r.leb].seed);
    return control_copy_to_user(user, &r, sizeof r);
}

}  // namespace qvo::driver
