#include "driver/ftl/eb_opener.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/eb_header.h"
#include "driver/ftl/nv_data.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

constexpr std::size_t at = eb_header_payload_start;  // the opener's place in the page

}  // namespace

void eb_format_record_build(std::uint8_t* f, std::uint8_t rescan_level, bool sparse,
                            std::uint32_t format_id, const std::uint8_t* volume_id,
                            std::uint32_t sector_size, std::uint64_t sectors,
                            std::uint64_t logical_sectors, bool persistent_trim,
                            bool atomic_writes) {
    std::memset(f, 0, eb_format_record_bytes);
    f[0] = rescan_level;
    f[5] = sparse ? 1 : 0;
    le_put<std::uint16_t>(f, 6, 1);
    le_put<std::uint32_t>(f, 8, format_id);
    if (volume_id) std::memcpy(f + 12, volume_id, 16);
    le_put<std::uint32_t>(f, 28, sector_size & 0xFFFF);
    le_put<std::uint64_t>(f, 32, sectors);
    le_put<std::uint64_t>(f, 40, sparse ? logical_sectors : 0);
    f[48] = persistent_trim ? 1 : 0;
    f[49] = atomic_writes ? 1 : 0;
}

void eb_opener_page_build(nand_dev* nd, std::uint16_t block, std::uint64_t sequence,
                          std::uint16_t erasing, const std::uint8_t* fmt,
                          const log_geometry& geometry, std::uint8_t* page, std::uint32_t bytes) {
    std::memset(page, 0xFA, bytes);
    std::uint8_t* o = page + at;
    std::memset(o, 0, eb_opener_bytes);
    nand_bdev* b = nand_bdev_of(nd);
    const leb_state* s = leb_get(nd, block);
    o[0] = 0x84;
    o[1] = 0xFF;
    le_put<std::uint16_t>(o, 2, 0xFFFF);
    le_put<std::uint32_t>(o, 4, 0xFFFE0000u + block);
    o[8] = 1;
    o[9] = s && (s->flags & leb_flag_plane_split) ? 2 : 0;
    le_put<std::uint16_t>(o, 10, eb_opener_version);
    le_put<std::uint32_t>(o, 12, geometry.header_size);
    if (s && b) {
        le_put<std::uint32_t>(o, 16, s->erase_count);
        le_put<std::uint32_t>(o, 20, s->erase_time);
        for (unsigned bank = 0; bank < b->geo.banks && bank < leb_max_banks; ++bank) {
            le_put<std::uint32_t>(o, 28 + 8 * bank, s->bank_layouts[bank].mask);
            if (b->geo.planes == 2)
                le_put<std::uint32_t>(o, 32 + 8 * bank, s->bank_layouts[bank].mask);
        }
    }
    le_put<std::uint16_t>(o, 24, erasing);
    le_put<std::uint32_t>(o, 92, nd->firmware_version);
    o[104] = 1;
    if (fmt) {
        o[96] = fmt[4];
        o[105] = fmt[0];
        le_put<std::uint16_t>(o, 106,
                              static_cast<std::uint16_t>((fmt[48] ? 1 : 0) | (fmt[49] ? 2 : 0)));
        le_put<std::uint32_t>(o, 108, le_get<std::uint32_t>(fmt, 8));
        std::memcpy(o + 112, fmt + 12, 16);
        le_put<std::uint64_t>(o, 136, le_get<std::uint64_t>(fmt, 32));
        le_put<std::uint64_t>(o, 160, fmt[5] ? le_get<std::uint64_t>(fmt, 40) : 0);
        o[169] = static_cast<std::uint8_t>(fmt[5] ? 4 : 0);
        le_put<std::uint16_t>(o, 170, le_get<std::uint16_t>(fmt, 6));
    }
    le_put<std::uint32_t>(o, 128,
                          static_cast<std::uint32_t>(geometry.payload_size) |
                              static_cast<std::uint32_t>(geometry.packet_size) << 16);
    le_put<std::uint32_t>(o, 132, geometry.tail_reserve);
    o[168] = 1;
    le_put<std::uint64_t>(o, 176, sequence);
    nv_data_stamp_opener(nd, o, false);
    eb_header_build(nd, block, page, bytes);
}

int eb_header_read(nand_dev* nd, std::uint8_t* page, std::uint16_t block, std::uint8_t* opener) {
    const leb_state* s = leb_get(nd, block);
    if (!s) return -EINVAL;
    if (s->marks & 1) return -KQVO_EUNCORRECTABLEECC;
    const std::uint32_t bytes = eb_header_page_bytes(nd);
    int rc = eb_header_pages_read(nd, block, page, bytes, nullptr);
    if (rc == -ENOENT) {
        std::memset(opener, 0xFF, eb_opener_bytes);
        return 0;
    }
    if (rc != 0) return rc;
    std::memcpy(opener, page + at, eb_opener_bytes);
    return 0;
}

int eb_format_register(nand_dev* nd, eb_attach_scan* scan, std::uint16_t block,
                       const std::uint8_t* o) {
    if (static_cast<std::uint32_t>(le_get<std::uint32_t>(o, 4) + 0x20000u) != block) {
        kqvo_print("%s: EB %4u has EBO number mismatch\n", 3, nd->name,
                   static_cast<unsigned>(block));
        return -EINVAL;
    }
    if (o[169] & 1) scan->format_invalid = true;
    const auto log_id = le_get<std::uint16_t>(o, 170);
    if (log_id != 1) {
        kqvo_print("%s: EB %4u has invalid log_id: %d\n", 3, nd->name, static_cast<unsigned>(block),
                   static_cast<int>(log_id));
        return -EINVAL;
    }
    std::uint8_t mine[eb_format_record_bytes] = {};
    mine[0] = o[105];
    mine[4] = o[169] & 1;
    mine[5] = (o[169] >> 2) & 1;
    le_put<std::uint16_t>(mine, 6, log_id);
    le_put<std::uint32_t>(mine, 8, le_get<std::uint32_t>(o, 108));
    std::memcpy(mine + 12, o + 112, 16);
    le_put<std::uint32_t>(mine, 28, le_get<std::uint32_t>(o, 128));
    le_put<std::uint64_t>(mine, 32, le_get<std::uint64_t>(o, 136));
    le_put<std::uint64_t>(mine, 40, le_get<std::uint64_t>(o, 160));
    mine[48] = o[106] & 1;
    mine[49] = (o[106] >> 1) & 1;
    for (unsigned i = 0; i < eb_format_slots; ++i) {
        std::uint8_t* e = scan->formats[i];
        const auto id = le_get<std::uint16_t>(e, 6);
        if (id == 0) {
            std::memcpy(e, mine, eb_format_record_bytes);
            return 0;
        }
        if (id != log_id) continue;
        const auto have = le_get<std::uint32_t>(e, 8), found = le_get<std::uint32_t>(mine, 8);
        if (have != found) {
            // A newer format replaces the record; either way the card holds two.
            if (have < found) std::memcpy(e, mine, eb_format_record_bytes);
            scan->format_invalid = true;
            return 0;
        }
        struct {
            std::size_t offset, width;
            const char* what;
        } const fields[] = {
            {6, 2, "log id"},        {28, 4, "sector size"},      {32, 8, "capacity"},
            {5, 1, "sparse format"}, {40, 8, "logical capacity"}, {12, 16, "volume id"}};
        for (const auto& f : fields)
            if (std::memcmp(e + f.offset, mine + f.offset, f.width) != 0 &&
                (f.offset != 40 || mine[5])) {
                kqvo_print("%s: eb %4u had %s mismatch\n", 3, nd->name,
                           static_cast<unsigned>(block), f.what);
                return -EINVAL;
            }
        return 0;
    }
    kqvo_print("%s: Too many logs in channel, no room for log id: %d\n", 3, nd->name, 1);
    for (unsigned i = 0; i < eb_format_slots; ++i)
        kqvo_print("%s: Existing log %d id: %d\n", 3, nd->name, static_cast<int>(i),
                   static_cast<int>(le_get<std::uint16_t>(scan->formats[i], 6)));
    return -ENOSPC;
}

int eb_headers_read(nand_dev* nd, eb_block_info* info, eb_attach_scan* scan) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b) return -EINVAL;
    const std::uint32_t bytes = eb_header_page_bytes(nd);
    std::unique_ptr<std::uint8_t[]> page(new (std::nothrow) std::uint8_t[bytes]);
    std::unique_ptr<std::uint8_t[]> opener(new (std::nothrow) std::uint8_t[eb_opener_bytes]);
    if (!page || !opener) return -ENOMEM;
    std::memset(scan, 0, sizeof *scan);
    bool one_failed = false;
    for (std::uint32_t n = 0; n < b->leb_count; ++n) {
        const auto block = static_cast<std::uint16_t>(n);
        eb_block_info& i = info[n];
        i = eb_block_info{eb_block_data, 0, 0, 0};
        leb_state* s = leb_get(nd, block);
        if (s->reserved) {
            i.kind = eb_block_retired;
            continue;
        }
        if (eb_header_read(nd, page.get(), block, opener.get()) != 0) {
            if (one_failed) {
                kqvo_print(
                    "%s: failed in reading eb headers at EB %d, corrupt eb header (read failed).\n",
                    3, nd->name, static_cast<int>(block));
                return -EINVAL;
            }
            one_failed = true;
            i.kind = eb_block_corrupt;
            continue;
        }
        const std::uint8_t* o = opener.get();
        if (o[0] == 0xFF) {
            i.kind = eb_block_erased;
            continue;
        }
        if (o[0] != 0x84) {
            kqvo_print("%s: Invalid EBO opcode at EB %4u (0x%2x)\n", 3, nd->name,
                       static_cast<unsigned>(block), static_cast<unsigned>(o[0]));
            return -EINVAL;
        }
        const auto version = le_get<std::uint16_t>(o, 10);
        if (version < 5 || version >= 1536) {
            kqvo_print("%s: unsupported format version %d\n", 3, nd->name,
                       static_cast<int>(version));
            return -EBADF;
        }
        if (o[96]) scan->format_invalid = true;
        s->erase_time = le_get<std::uint32_t>(o, 20);
        i.opener_version = version;
        i.sequence = le_get<std::uint64_t>(o, 176);
        i.format_id = le_get<std::uint32_t>(o, 108);
        if (int rc = eb_format_register(nd, scan, block, o); rc != 0) {
            kqvo_print("%s: Unable to read management metadata at (%4u)\n", 3, nd->name,
                       static_cast<unsigned>(block));
            return rc;
        }
    }
    return 0;
}

}  // namespace qvo::driver
