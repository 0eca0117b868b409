#include "driver/ftl/nv_data.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/eb_header.h"
#include "driver/ftl/eb_opener.h"
#include "driver/ftl/lebmap.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_print.h"
#include "driver/port/kqvo_thread.h"

namespace qvo::driver {

namespace {

std::uint64_t now() {
    return static_cast<std::uint64_t>(std::time(nullptr));
}

std::uint8_t* area(nv_data* nv) {
    return nv->record + nv_area_offset;
}

// Field at opener offset `o` of the record.
template <typename T>
T get(const nv_data* nv, std::size_t o) {
    return le_get<T>(nv->record, o);
}
template <typename T>
void put(nv_data* nv, std::size_t o, T v) {
    le_put<T>(nv->record, o, v);
}

// Magic of the record's area.
std::uint32_t magic(const nv_data* nv) {
    return get<std::uint32_t>(nv, 200);
}

std::uint64_t seconds_since_start() {
    return kqvo_get_usecs() / 1000000;
}

// REQUIRES: nv->lock held. While a block device holds the card, its host
// figures and the time since its attach are added to what it started from.
void device_counters(nand_dev* nd, nv_data* nv) {
    put<std::uint64_t>(nv, 228, nd->physical_bytes_written);
    put<std::uint64_t>(nv, 244, nd->physical_bytes_read);
    if (!nv->host.totals) return;
    std::uint64_t written = 0, read = 0;
    nv->host.totals(nv->host.ctx, &written, &read);
    put<std::uint64_t>(nv, 236, nv->host_base[0] + written);
    put<std::uint64_t>(nv, 252, nv->host_base[1] + read);
    put<std::uint32_t>(
        nv, 260,
        static_cast<std::uint32_t>(seconds_since_start() + nv->powered_base - nv->boot_reference));
}

// Picks the newest opener and the newest area from the block headers: 0, or
// -2 when no usable area was found (the opener may still have been taken).
int pick(nand_dev* nd, nv_data* nv) {
    nand_bdev* b = nand_bdev_of(nd);
    const std::uint32_t bytes = eb_header_page_bytes(nd);
    std::unique_ptr<std::uint8_t[]> page(new (std::nothrow) std::uint8_t[bytes]);
    std::unique_ptr<std::uint8_t[]> o(new (std::nothrow) std::uint8_t[eb_opener_bytes]);
    if (!page || !o) {
        kqvo_print("%s: Inadequate memory available.\n", 3, nd->name);
        return -ENOMEM;
    }
    if (!lebmap_present_clean(nd))
        kqvo_print("%s: No lebmap available, recovering data may take some time.\n", 1, nd->name);
    std::int64_t best_area = -1, best_opener = -1;
    std::uint64_t best_generation = 0, best_sequence = 0;
    for (std::uint32_t n = 0; n < b->leb_count; ++n) {
        const leb_state* s = leb_get(nd, n);
        if (s->reserved ||
            eb_header_read(nd, page.get(), static_cast<std::uint16_t>(n), o.get()) != 0)
            continue;
        if (o[0] != 0x84 || le_get<std::uint16_t>(o.get(), 10) <= 3) continue;
        const std::uint8_t* a = o.get() + nv_area_offset;
        if (!nv_area_check(a)) continue;
        const auto generation = le_get<std::uint64_t>(a, 4);
        if (le_get<std::uint32_t>(a, 0) > 0xC0FFEE05 &&
            (best_area < 0 || generation > best_generation)) {
            best_area = n;
            best_generation = generation;
        }
        const auto sequence = le_get<std::uint64_t>(o.get(), 176);
        if (sequence != ~0ull && (best_opener < 0 || sequence > best_sequence)) {
            best_opener = n;
            best_sequence = sequence;
            std::memcpy(nv->record, o.get(), eb_opener_bytes);
        }
    }
    if (best_area < 0) return -ENOENT;
    if (eb_header_read(nd, page.get(), static_cast<std::uint16_t>(best_area), o.get()) != 0 ||
        o[0] != 0x84) {
        kqvo_print("%s: Error reading NV data.\n", 3, nd->name);
        return -ENOENT;
    }
    std::uint8_t* a = o.get() + nv_area_offset;
    if (le_get<std::uint32_t>(a, 0) <= 0xC0FFEE05) {
        kqvo_print("%s: NV data version problem\n", 3, nd->name);
        return -ENOENT;
    }
    le_put<std::uint32_t>(a, 0, nv_magic);
    std::memcpy(area(nv), a, 128);
    return 0;
}

}  // namespace

bool nv_area_check(const std::uint8_t* a) {
    const auto m = le_get<std::uint32_t>(a, 0);
    if (m < 0xC0FFEE00 || m > 0xC0FFEEFF || le_get<std::uint64_t>(a, 4) == ~0ull) return false;
    for (std::size_t o : {28u, 36u, 44u})
        if (le_get<std::uint64_t>(a, o) > nv_impossible_count) return false;
    if (m > 0xC0FFEE02 && le_get<std::uint64_t>(a, 52) > nv_impossible_count) return false;
    if (m < 0xC0FFEE04) return true;
    return le_get<std::uint32_t>(a, 64) <= 15;
}

nv_data* nv_data_of(nand_dev* nd) {
    nand_bdev* b = nd ? nand_bdev_of(nd) : nullptr;
    return b ? b->nv : nullptr;
}

int nv_data_recover(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b) return -ENOMEM;
    if (!b->nv) b->nv = new (std::nothrow) nv_data;
    nv_data* nv = b->nv;
    if (!nv) {
        kqvo_print("%s: Inadequate memory available (NV data)\n", 3, nd->name);
        return -ENOMEM;
    }
    std::memset(nv->record, 0, sizeof nv->record);
    const int rc = pick(nd, nv);
    if (rc < 0 && rc != -ENOENT)
        kqvo_print("%s: Unable to recover management NV data (%d).\n", 3, nd->name, rc);
    if (rc != 0) {
        kqvo_print("%s: Init NV data'\n", 1, nd->name);
        std::memset(area(nv), 0, 128);
        device_counters(nd, nv);
        put<std::uint32_t>(nv, 200, nv_magic);
        put<std::uint64_t>(nv, 204, 1);
        put<std::uint32_t>(nv, 284, 128);
        put<std::uint64_t>(nv, 212, now());
        put<std::uint64_t>(nv, 220, now());
        put<std::uint32_t>(nv, 264, get<std::uint32_t>(nv, 264) | 8);
    } else {
        put<std::uint64_t>(nv, 204, get<std::uint64_t>(nv, 204) + 1);
        nd->physical_bytes_written += get<std::uint64_t>(nv, 228);
        put<std::uint64_t>(nv, 228, nd->physical_bytes_written);
        nd->physical_bytes_read += get<std::uint64_t>(nv, 244);
        put<std::uint64_t>(nv, 244, nd->physical_bytes_read);
    }
    if (get<std::uint64_t>(nv, 276) == 0) put<std::uint64_t>(nv, 276, now());
    return 0;
}

void nv_data_free(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    if (b) {
        delete b->nv;
        b->nv = nullptr;
    }
}

void nv_data_update(nand_dev* nd, bool mark) {
    nv_data* nv = nv_data_of(nd);
    if (!nv) return;
    nv->lock.acquire();
    device_counters(nd, nv);
    if (mark && (get<std::uint32_t>(nv, 264) & 2))
        put<std::uint32_t>(nv, 264, get<std::uint32_t>(nv, 264) | 4);
    put<std::uint64_t>(nv, 220, now());
    nv->lock.release();
}

void nv_data_refresh_counters(nand_dev* nd) {
    nv_data* nv = nv_data_of(nd);
    if (!nv) return;
    nv->lock.acquire();
    device_counters(nd, nv);
    nv->lock.release();
}

void nv_data_stamp_opener(nand_dev* nd, std::uint8_t* opener, bool take) {
    nv_data* nv = nv_data_of(nd);
    if (!nv || le_get<std::uint16_t>(opener, 10) < 4) return;
    nv->lock.acquire();
    put<std::uint64_t>(nv, 220, now());
    std::memcpy(opener + nv_area_offset, area(nv), 128);
    if (take) std::memcpy(nv->record, opener, nv_record_bytes);
    put<std::uint64_t>(nv, 204, get<std::uint64_t>(nv, 204) + 1);
    nv->lock.release();
}

int nv_data_status_get(nand_dev* nd, nv_status* out) {
    std::memset(out, 0, sizeof *out);
    nv_data* nv = nv_data_of(nd);
    if (!nv) return -1;
    nv->lock.acquire();
    const auto version = get<std::uint16_t>(nv, 10);
    out->version = version == 0xFFFF ? 0 : version;
    std::memcpy(out->identity, nv->record + 112, 16);
    out->sectors = get<std::uint64_t>(nv, 136);
    out->geometry_word = get<std::uint32_t>(nv, 128);
    const auto flags = get<std::uint32_t>(nv, 264);
    out->meter_reset = (flags >> 2) & 1;
    out->scan_skipped = (flags >> 1) & 1;
    out->format_invalid = nv->record[169] & 1;
    out->sparse = (nv->record[169] >> 2) & 1;
    out->format_type = nv->record[105];
    out->persistent_trim = nv->record[106] & 1;
    out->atomic_writes = (nv->record[106] >> 1) & 1;
    nv->lock.release();
    return out->version == 0 ? -1 : 0;
}

int nv_data_counters_get(nand_dev* nd, std::uint8_t* out) {
    nv_data* nv = nv_data_of(nd);
    if (!nv || magic(nv) != nv_magic) return -1;
    nv_data_refresh_counters(nd);
    nv->lock.acquire();
    le_put<std::uint64_t>(out, 0, get<std::uint64_t>(nv, 212));
    le_put<std::uint64_t>(out, 8, get<std::uint64_t>(nv, 228));
    le_put<std::uint64_t>(out, 16, get<std::uint64_t>(nv, 236));
    le_put<std::uint64_t>(out, 24, get<std::uint64_t>(nv, 244));
    le_put<std::uint64_t>(out, 32, get<std::uint64_t>(nv, 252));
    le_put<std::uint32_t>(out, 40, get<std::uint32_t>(nv, 260));
    le_put<std::uint64_t>(out, 44, get<std::uint64_t>(nv, 276));
    nv->lock.release();
    return 0;
}

int nv_data_usage_get(nand_dev* nd, std::uint8_t* out) {
    nv_data* nv = nv_data_of(nd);
    if (!nv || magic(nv) != nv_magic) return -ENOENT;
    nv_data_update(nd, false);
    nv->lock.acquire();
    std::memcpy(out, nv->record + 212, 48);
    le_put<std::uint32_t>(out, 48, get<std::uint32_t>(nv, 260));
    le_put<std::uint64_t>(out, 52, get<std::uint64_t>(nv, 276));
    nv->lock.release();
    return 0;
}

bool nv_data_is_fresh(nand_dev* nd) {
    nv_data* nv = nv_data_of(nd);
    return nv && magic(nv) == nv_magic && (get<std::uint32_t>(nv, 264) & 8);
}

void nv_data_attach_seed(nand_dev* nd, nv_host_source source) {
    nv_data* nv = nv_data_of(nd);
    if (!nv) return;
    nv->lock.acquire();
    nv->host_base[0] = get<std::uint64_t>(nv, 236);
    nv->host_base[1] = get<std::uint64_t>(nv, 252);
    nv->powered_base = get<std::uint32_t>(nv, 260);
    nv->boot_reference = seconds_since_start();
    nv->host = source;
    nv->lock.release();
}

void nv_data_detach(nand_dev* nd) {
    nv_data* nv = nv_data_of(nd);
    if (!nv) return;
    nv->lock.acquire();
    device_counters(nd, nv);
    nv->host = nv_host_source{};
    nv->lock.release();
}

}  // namespace qvo::driver
