// The device side of the erase-block header: its placement on this card and
// the media reads and writes of the header page.
#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/eb_header.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_le.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t opener_end = eb_header_payload_start + 4560;

// Pads that some bank of the block no longer keeps in its saved mask.
std::uint32_t failed_pads_of(nand_bdev* b, const leb_state* s) {
    const std::uint32_t all = b->geo.total_pads >= 32 ? 0xFFFFFFFF : (1u << b->geo.total_pads) - 1;
    std::uint32_t failed = 0;
    for (unsigned bank = 0; bank < b->geo.banks && bank < leb_max_banks; ++bank)
        failed |= ~s->bank_layouts[bank].saved_mask & all;
    return failed & 0x3FFFFFFF;
}

bool all_ones(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t v) { return v == 0xFF; });
}

}  // namespace

std::uint32_t eb_header_first_area(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    return b && b->geo.ecc_chunk_size ? b->geo.ecc_chunk_size : 4096;
}

std::uint32_t eb_header_page_bytes(nand_dev* nd) {
    const std::uint32_t c = eb_header_first_area(nd);
    return std::max<std::uint32_t>(2, (opener_end + c - 1) / c) * c;
}

void eb_header_build(nand_dev* nd, std::uint16_t block, std::uint8_t* page,
                     std::uint32_t page_bytes) {
    nand_bdev* b = nand_bdev_of(nd);
    const leb_state* s = leb_get(nd, block);
    eb_header_fields f{};
    f.block = block;
    f.physical = block;
    f.version = 4;
    if (s && b) {
        f.failed_pads = failed_pads_of(b, s);
        f.erase_time = s->erase_time;
        f.erase_count = s->erase_count;
    }
    const std::uint32_t p = eb_header_first_area(nd);
    f.spare_bytes = static_cast<std::uint16_t>(page_bytes - p);
    std::uint8_t record[eb_header_bytes];
    eb_header_record_build(record, f);
    eb_header_write(record, page, p, page_bytes - p);
}

int eb_header_pages_read(nand_dev* nd, std::uint16_t block, std::uint8_t* page,
                         std::uint32_t page_bytes, std::uint8_t* out_record) {
    const std::uint32_t p = eb_header_first_area(nd);
    if (page_bytes <= p + eb_header_bytes) return -EINVAL;
    std::uint64_t word = 0;
    int rc = nand_read_media(nd, block, 0, page, page_bytes, 0, &word, nullptr);
    // An erased page comes back either as the erased-page result or as
    // unwritten bytes in both copies' seed words.
    if (rc == -KQVO_EERASED_PAGE || (rc == 0 && all_ones(page, 4) && all_ones(page + p, 4))) {
        leb_set_media_state(nd, block, leb_erased_full);
        return -ENOENT;
    }
    if (rc != 0) return rc;
    std::uint8_t record[eb_header_bytes];
    const std::uint32_t at[2] = {0, p};
    for (std::uint32_t offset : at) {
        if (eb_header_check(record, page + offset) != 0) continue;
        const auto check = le_get<std::uint16_t>(page + offset, 2);
        const auto seed = le_get<std::uint16_t>(page + offset, 0);
        if (le_get<std::uint16_t>(record, 6) != block) continue;
        eb_header_page_unpack(page, seed, check == (seed ^ 3), p, page_bytes - p);
        if (out_record) std::memcpy(out_record, record, eb_header_bytes);
        leb_state* s = leb_get(nd, block);
        if (s && (s->media_state < leb_mac_readable || s->media_state == leb_erased_full))
            leb_set_media_state(nd, block, leb_mac_readable);
        return 0;
    }
    return -EIO;
}

}  // namespace qvo::driver
