#include "driver/ftl/format.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/eb_header.h"
#include "driver/ftl/eb_opener.h"
#include "driver/ftl/lebmap.h"
#include "driver/ftl/mel.h"
#include "driver/ftl/nv_data.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_print.h"
#include "driver/port/kqvo_thread.h"

namespace qvo::driver {

namespace {

constexpr std::uint64_t interface_limit = std::uint64_t{1} << 48;
constexpr std::int32_t attach_formatting_requested = 2, attach_formatting = 6;

std::atomic<std::uint32_t> format_numbers{100};

struct format_state {
    nand_dev* nd;
    std::uint8_t request[format_request_bytes];
    std::uint32_t sector_size;
    std::uint32_t number;
};

bool sector_size_allowed(std::uint32_t s) {
    return s >= 512 && s <= 4096 && (s & (s - 1)) == 0;
}

int fail(nand_dev* nd, int rc) {
    kqvo_print("%s: Format operation failed (%d).\n", 3, nd->name, rc);
    return rc;
}

void attach_state_set(nand_bdev* b, std::int32_t state) {
    b->state_lock.acquire();
    b->attach_state = state;
    b->state_lock.release();
    kqvo_cv_broadcast(&b->state_waiters);
}

// Erases every usable block; a block the media event log removed on the way
// is skipped. 0 or the first erase error.
int erase_usable(nand_dev* nd, nand_bdev* b) {
    std::uint8_t failures[60];
    for (std::uint32_t n = 0; n < b->leb_count; ++n) {
        if (leb_get(nd, n)->reserved) continue;
        const auto block = static_cast<std::uint16_t>(n);
        int rc = nand_erase_eb(nd, block, failures, 0);
        if (rc == -1028) rc = 0;
        if (rc != 0) return rc;
        mel_handle_ecc_events(nd, block, nullptr);
    }
    return 0;
}

// Opens the first usable block with a header that carries the new format.
int open_first_block(format_state* st, nand_bdev* b, const std::uint8_t* fmt) {
    nand_dev* nd = st->nd;
    std::uint16_t block = leb_none;
    for (std::uint32_t n = 0; n < b->leb_count && block == leb_none; ++n)
        if (!leb_get(nd, n)->reserved && leb_pads_check(nd, static_cast<std::uint16_t>(n)) == 0)
            block = static_cast<std::uint16_t>(n);
    if (block == leb_none) {
        kqvo_print("%s: Not enough space available.\n", 3, nd->name);
        return -28;
    }
    log_geometry g = b->geo.default_geometry;
    const std::uint32_t overhead = g.packet_size - g.payload_size;
    g.header_size = eb_header_page_bytes(nd);
    g.payload_size = static_cast<std::uint16_t>(st->sector_size);
    g.packet_size = static_cast<std::uint16_t>(st->sector_size + overhead);
    const std::uint32_t d = leb_get(nd, block)->bank_layouts[0].data_bytes;
    std::vector<std::uint8_t> page(std::max(d, g.header_size), 0xFA);
    leb_get(nd, block)->erase_time = static_cast<std::uint32_t>(std::time(nullptr));
    nv_data_update(nd, false);
    eb_opener_page_build(nd, block, 64, leb_none, fmt, g, page.data(), g.header_size);
    // The record takes the new opener, so the card reports its new format.
    std::vector<std::uint8_t> plain(page.begin(), page.begin() + g.header_size);
    const std::uint32_t p = eb_header_first_area(nd);
    eb_header_page_unpack(plain.data(), block, true, p, g.header_size - p);
    nv_data_stamp_opener(nd, plain.data() + eb_header_payload_start, true);
    return nand_program_page(nd, block, 0, page.data(), d, true);
}

int format_thread(void* argument) {
    std::unique_ptr<format_state> st(static_cast<format_state*>(argument));
    nand_dev* nd = st->nd;
    nand_bdev* b = nand_bdev_of(nd);
    lebmap* m = lebmap_of(nd);
    kqvo_print("%s: Format thread starting\n", 1, nd->name);
    attach_state_set(b, attach_formatting);
    const std::uint8_t* r = st->request;
    nv_status old{};
    nv_data_status_get(nd, &old);
    const std::uint32_t old_id =
        nv_data_of(nd) ? le_get<std::uint32_t>(nv_data_of(nd)->record, 108) : 0;
    const bool sparse = r[36] == 2;
    std::uint64_t logical = le_get<std::uint64_t>(r, 40);
    if (sparse && logical == 0) logical = interface_limit;
    std::uint8_t fmt[eb_format_record_bytes];
    eb_format_record_build(fmt, r[33], sparse, old_id + 1, r + 16, st->sector_size,
                           le_get<std::uint64_t>(r, 8), logical, r[37] != 0, r[38] != 0);
    m->mutex.acquire();
    m->format_in_progress = true;
    m->mutex.release();

    int rc = erase_usable(nd, b);
    if (rc == 0) rc = open_first_block(st.get(), b, fmt);
    m->mutex.acquire();
    if (m->format_in_progress) {
        const int map_rc = lebmap_update(nd, m->absent);
        if (rc == 0) rc = map_rc;
        m->format_in_progress = false;
    }
    m->mutex.release();
    if (rc == 0) {
        leb_ecc_table_take(nd, nullptr);
        const std::uint64_t sectors = le_get<std::uint64_t>(r, 8);
        kqvo_print("%s: Nimbrel format complete.\n", 1, nd->name);
        kqvo_print("%s:    %llu bytes, %llu sectors, %u bytes per sector\n", 1, nd->name,
                   static_cast<unsigned long long>(sectors * st->sector_size),
                   static_cast<unsigned long long>(sectors), st->sector_size);
        kqvo_print("%s: Format thread exiting\n", 1, nd->name);
    } else {
        fail(nd, rc);
    }
    b->format_result = rc;
    b->client_kind = 0;
    attach_state_set(b, 1);
    return 0;
}

}  // namespace

int format_request(nand_dev* nd, std::uint8_t* r) {
    nand_bdev* b = nand_bdev_of(nd);
    lebmap* m = lebmap_of(nd);
    if (!b || !m) return fail(nd, -22);
    if (le_get<std::uint32_t>(r, 4) == 0) {
        kqvo_print("%s: unsupported format type.\n", 3, nd->name);
        return fail(nd, -22);
    }
    if (r[39] && (!nv_data_of(nd) || nv_data_is_fresh(nd))) {
        kqvo_print("%s: Missing NV data.\n", 3, nd->name);
        return fail(nd, -22);
    }
    const bool sparse = r[36] == 2;
    if (sparse && le_get<std::uint64_t>(r, 40) > interface_limit) {
        kqvo_print("%s: Too many sectors requested.\n", 3, nd->name);
        return fail(nd, -22);
    }
    std::uint32_t sector_size = le_get<std::uint32_t>(r, 0);
    if (sector_size == 0) sector_size = nd->sector_size;
    if (!sector_size_allowed(sector_size)) {
        kqvo_print("%s: Unsupported sector size %u.\n", 3, nd->name, sector_size);
        return fail(nd, -22);
    }
    const std::uint64_t factory = static_cast<std::uint64_t>(nd->mid.default_capacity_mb) * 1000000;
    if (factory == 0) {
        kqvo_print("%s: Unknown device capacity.\n", 3, nd->name);
        kqvo_print("%s: Invalid geometry limits.\n", 3, nd->name);
        return fail(nd, -22);
    }
    const std::uint64_t largest = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(nd->mid.max_capacity_mb) * 1000000, factory);
    const std::uint64_t sectors = le_get<std::uint64_t>(r, 8);
    if (sectors == 0 || sectors > largest / sector_size) {
        kqvo_print("%s: Unsupported physical capacity (%llu), OS max %llu bytes\n", 3, nd->name,
                   static_cast<unsigned long long>(sectors * sector_size),
                   static_cast<unsigned long long>(largest));
        return fail(nd, -22);
    }
    if (r[33] == 0 && r[38]) {
        kqvo_print("%s: Atomic writes are not supported at requested fast rescan support level.\n",
                   3, nd->name);
        return fail(nd, -22);
    }
    if (r[33] == 0 && r[37]) {
        kqvo_print("%s: Persistent trim is not supported at requested fast rescan support level.\n",
                   3, nd->name);
        return fail(nd, -22);
    }
    auto* st = new (std::nothrow) format_state{nd, {}, sector_size, 0};
    if (!st) {
        kqvo_print("%s: Inadequate memory available.\n", 3, nd->name);
        return fail(nd, -12);
    }
    std::memcpy(st->request, r, format_request_bytes);
    // The claim: no client, and the card idle.
    b->state_lock.acquire();
    const bool claimed = b->client_kind == 0 && b->attach_state == 1;
    if (claimed) {
        b->client_kind = 2;
        b->attach_state = attach_formatting_requested;
    }
    b->state_lock.release();
    if (!claimed) {
        delete st;
        return fail(nd, -16);
    }
    if (m->absent) {
        b->client_kind = 0;
        attach_state_set(b, 1);
        delete st;
        return fail(nd, -11);
    }
    st->number = ++format_numbers;
    le_put<std::uint32_t>(r, 52, st->number);
    char name[48];
    std::snprintf(name, sizeof name, "qvo-fmt-%s", nd->name);
    if (int rc = kqvo_kthread_create(format_thread, st, nd, name); rc != 0) {
        b->client_kind = 0;
        attach_state_set(b, 1);
        delete st;
        return fail(nd, rc);
    }
    return 0;
}

int format_result(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    return b ? b->format_result : -22;
}

bool format_running(nand_dev* nd) {
    return nand_bdev_attach_state(nd) != 1;
}

}  // namespace qvo::driver
