#include "driver/ftl/format.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "driver/bdev/append_point.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/eb_header.h"
#include "driver/ftl/eb_note.h"
#include "driver/ftl/eb_opener.h"
#include "driver/ftl/format_channel.h"
#include "driver/ftl/lebmap.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/mel.h"
#include "driver/ftl/nv_data.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_print.h"
#include "driver/port/kqvo_thread.h"
#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

namespace {

constexpr std::uint64_t interface_limit = std::uint64_t{1} << 48;
constexpr std::int32_t attach_formatting_requested = 2, attach_formatting = 6;

std::atomic<std::uint32_t> format_numbers{100};

// Formats in progress, so that unload and a stopping card can cancel them.
kqvo_spinlock list_lock;
format_state* list_head = nullptr;

void list_add(format_state* st) {
    kqvo_spin_guard lock(list_lock);
    st->next = list_head;
    list_head = st;
}

void list_remove(format_state* st) {
    kqvo_spin_guard lock(list_lock);
    for (format_state** at = &list_head; *at; at = &(*at)->next)
        if (*at == st) {
            *at = st->next;
            return;
        }
}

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

void wait_attach_idle(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b) return;
    kqvo_spin_guard lock(b->state_lock);
    while (b->attach_state != bdev_attach_set_up)
        kqvo_cv_timedwait(&b->state_waiters, &b->state_lock, KQVO_WAIT_FOREVER, false);
}

// The format's hooks and claim go; its tag and id stay, so that its result
// can be told as this format's.
void client_release(nand_bdev* b, int result) {
    kqvo_spin_guard lock(b->state_lock);
    b->hooks = media_hooks{};
    b->format_result = result;
    b->client_kind = 0;
    b->client_name[0] = '\0';
}

// Media hook slot 5: the share of the card's blocks erased so far.
int format_progress(void* ctx, std::uint32_t* percent) {
    const auto* st = static_cast<const format_state*>(ctx);
    const std::uint64_t blocks = nand_bdev_of(st->nd)->leb_count;
    if (blocks == 0) return -EINVAL;
    *percent = static_cast<std::uint32_t>(100 - st->to_erase.load() * 100 / blocks);
    return 0;
}

// Blocks handled together: as many as their notes fill one bank page, so
// the channel needs at most one new block per batch.
std::uint32_t batch_blocks(format_state* st) {
    nand_dev* nd = st->nd;
    const std::uint16_t first = format_next_usable(nd, 0);
    const std::uint32_t page = first == 0xFFFF ? 0 : leb_get(nd, first)->bank_layouts[0].data_bytes;
    return std::max<std::uint32_t>(1, page / std::max<std::uint32_t>(1, st->geometry.packet_size));
}

// Notes about `blocks` (the wear each had before the format, or with
// `add_one` the erase about to come), each written before the next.
int write_notes(format_state* st, const std::vector<std::uint16_t>& blocks, bool add_one) {
    if (int rc = format_spare_prepare(st); rc != 0) return rc;
    for (std::uint16_t b : blocks)
        if (int rc = eb_note_write(st->ap, b, add_one, eb_note_high_priority); rc != 0) return rc;
    return 0;
}

std::vector<std::uint16_t> usable_from(nand_dev* nd, std::uint16_t* from, std::uint32_t count) {
    std::vector<std::uint16_t> out;
    for (std::uint16_t b = *from; b != 0xFFFF && out.size() < count;
         b = format_next_usable(nd, b + 1u))
        out.push_back(b);
    *from = out.empty() ? 0xFFFF : format_next_usable(nd, out.back() + 1u);
    return out;
}

// Every usable block gets a note of its wear; then, batch by batch, a note
// of its coming erase, a flush of the channel, and the erases.
int note_and_erase(format_state* st) {
    nand_dev* nd = st->nd;
    const std::uint32_t n = batch_blocks(st);
    std::uint16_t from = format_next_usable(nd, 0);
    while (from != 0xFFFF)
        if (int rc = write_notes(st, usable_from(nd, &from, n), false); rc != 0) return rc;
    from = format_next_usable(nd, 0);
    while (from != 0xFFFF) {
        const std::vector<std::uint16_t> batch = usable_from(nd, &from, n);
        std::vector<std::uint16_t> to_note;
        const auto now = static_cast<std::uint32_t>(std::time(nullptr));
        for (std::uint16_t b : batch)
            if (!st->noted[b]) {
                leb_get(nd, b)->erase_time = now;
                to_note.push_back(b);
            }
        if (int rc = write_notes(st, to_note, true); rc != 0) {
            kqvo_print("%s: Unable to save internal management data (%u).\n", 3, nd->name,
                       static_cast<unsigned>(st->current));
            return rc;
        }
        if (int rc = nand_barrier(nd, st->ap, nand_opt_flush); rc != 0) return rc;
        if (int rc = format_erase_batch(st, batch); rc != 0) return rc;
    }
    return 0;
}

// The format note ends the stream of a fresh format.
int write_format_note(format_state* st) {
    if (int rc = format_spare_prepare(st); rc != 0) return rc;
    std::uint8_t note[LOG_LABEL_BYTES];
    log_label_write(note, LOG_OP_FORMAT_NOTE, 0);
    const int rc =
        nand_append_record(st->ap, note, sizeof note, nand_opt_flush, nullptr, nullptr, 0);
    if (rc != 0)
        kqvo_print("%s: Unable to write final management data (%d).\n", 3, st->nd->name, rc);
    return rc;
}

// The format id the card carries now (0 when it has none): the newest
// block header, as the NV data recovered it at start.
std::uint32_t old_format_id(nand_dev* nd) {
    return nv_data_of(nd) && !nv_data_is_fresh(nd)
               ? le_get<std::uint32_t>(nv_data_of(nd)->record, 108)
               : 0;
}

void print_done(format_state* st) {
    nand_dev* nd = st->nd;
    const std::uint64_t sectors = st->request.sectors;
    kqvo_print("%s: Nimbrel format complete.\n", 1, nd->name);
    kqvo_print("%s:    %llu bytes, %llu sectors, %u bytes per sector\n", 1, nd->name,
               static_cast<unsigned long long>(sectors * st->sector_size),
               static_cast<unsigned long long>(sectors), st->sector_size);
    kqvo_print("%s: Format thread exiting\n", 1, nd->name);
}

int run_format(format_state* st) {
    nand_dev* nd = st->nd;
    nand_bdev* b = nand_bdev_of(nd);
    lebmap* m = lebmap_of(nd);
    const auto& r = st->request;
    st->geometry = format_geometry(nd, st->sector_size);
    st->ap = append_point_alloc(nd, "fmt-apt", st->geometry, true);
    if (!st->ap) return -ENOMEM;
    if (st->cancel.load()) return -EINTR;
    kqvo_print("%s: Format thread starting\n", 1, nd->name);
    const bool sparse = r.sparse == 2;
    std::uint64_t logical = r.logical_sectors;
    if (sparse && logical == 0) logical = interface_limit;
    eb_format_record_build(st->format_record, r.fast_rescan_level, sparse, old_format_id(nd) + 1,
                           r.volume_id, st->sector_size, r.sectors, logical, r.persistent_trim != 0,
                           r.atomic_writes != 0);
    media_hooks hooks;
    hooks.alloc_erased_eb = format_alloc_eb;
    hooks.progress = format_progress;
    hooks.ctx = st;
    b->state_lock.acquire();
    b->hooks = hooks;
    b->state_lock.release();
    attach_state_set(b, attach_formatting);
    b->geo.default_geometry = st->geometry;
    m->mutex.acquire();
    m->format_in_progress = true;
    m->mutex.release();
    if (int rc = format_spare_prepare(st); rc != 0) return rc;
    if (int rc = nand_open_append_point(st->ap); rc != 0) return rc;
    st->opened = true;
    if (int rc = note_and_erase(st); rc != 0) return rc;
    if (int rc = write_format_note(st); rc != 0) return rc;
    leb_ecc_table_take(nd, nullptr);
    print_done(st);
    return 0;
}

int format_thread(void* argument) {
    auto* st = static_cast<format_state*>(argument);
    nand_dev* nd = st->nd;
    nand_bdev* b = nand_bdev_of(nd);
    lebmap* m = lebmap_of(nd);
    int rc = run_format(st);
    if (st->opened) {
        std::uint16_t last;
        const int closed = nand_close_append_point(st->ap, &last);
        if (rc == 0) rc = closed;
    }
    m->mutex.acquire();
    if (m->format_in_progress) {
        const int map_rc = lebmap_update(nd, m->absent);
        if (rc == 0) rc = map_rc;
        m->format_in_progress = false;
    }
    m->mutex.release();
    if (rc != 0) fail(nd, rc);
    append_point_free(st->ap);
    client_release(b, rc);
    list_remove(st);
    delete st;
    attach_state_set(b, bdev_attach_set_up);
    return 0;
}

}  // namespace

int format_request(nand_dev* nd, qvo::control_api::format_request_record* record) {
    auto& r = *record;
    nand_bdev* b = nand_bdev_of(nd);
    lebmap* m = lebmap_of(nd);
    if (!b || !m) return fail(nd, -EINVAL);
    if (r.format_type == 0) {
        kqvo_print("%s: unsupported format type.\n", 3, nd->name);
        return fail(nd, -EINVAL);
    }
    if (r.require_nv_data && (!nv_data_of(nd) || nv_data_is_fresh(nd))) {
        kqvo_print("%s: Missing NV data.\n", 3, nd->name);
        return fail(nd, -EINVAL);
    }
    const bool sparse = r.sparse == 2;
    if (sparse && r.logical_sectors > interface_limit) {
        kqvo_print("%s: Too many sectors requested.\n", 3, nd->name);
        return fail(nd, -EINVAL);
    }
    std::uint32_t sector_size = r.sector_size;
    if (sector_size == 0) sector_size = nd->sector_size;
    if (!sector_size_allowed(sector_size)) {
        kqvo_print("%s: Unsupported sector size %u.\n", 3, nd->name, sector_size);
        return fail(nd, -EINVAL);
    }
    const std::uint64_t factory = static_cast<std::uint64_t>(nd->mid.default_capacity_mb) * 1000000;
    if (factory == 0) {
        kqvo_print("%s: Unknown device capacity.\n", 3, nd->name);
        kqvo_print("%s: Invalid geometry limits.\n", 3, nd->name);
        return fail(nd, -EINVAL);
    }
    const std::uint64_t largest = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(nd->mid.max_capacity_mb) * 1000000, factory);
    const std::uint64_t sectors = r.sectors;
    if (sectors == 0 || sectors > largest / sector_size) {
        kqvo_print("%s: Unsupported physical capacity (%llu), OS max %llu bytes\n", 3, nd->name,
                   static_cast<unsigned long long>(sectors * sector_size),
                   static_cast<unsigned long long>(largest));
        return fail(nd, -EINVAL);
    }
    if (r.fast_rescan_level == 0 && r.atomic_writes) {
        kqvo_print("%s: Atomic writes are not supported at requested fast rescan support level.\n",
                   3, nd->name);
        return fail(nd, -EINVAL);
    }
    if (r.fast_rescan_level == 0 && r.persistent_trim) {
        kqvo_print("%s: Persistent trim is not supported at requested fast rescan support level.\n",
                   3, nd->name);
        return fail(nd, -EINVAL);
    }
    std::unique_ptr<format_state> st(new (std::nothrow) format_state);
    if (st) {
        try {
            st->erased.assign(b->leb_count, 0);
            st->noted.assign(b->leb_count, 0);
        } catch (const std::bad_alloc&) {
            st.reset();
        }
    }
    if (!st) {
        kqvo_print("%s: Inadequate memory available.\n", 3, nd->name);
        return fail(nd, -ENOMEM);
    }
    st->nd = nd;
    st->sector_size = sector_size;
    st->to_erase.store(b->leb_count);
    st->request = r;
    // The claim: no client, and the card idle.
    b->state_lock.acquire();
    const bool claimed = b->client_kind == 0 && b->ll_users == 0 && b->attach_state == 1;
    if (claimed) {
        b->client_kind = 2;
        b->attach_state = attach_formatting_requested;
    }
    b->state_lock.release();
    if (!claimed) return fail(nd, -EBUSY);
    if (m->absent) {
        b->client_kind = 0;
        attach_state_set(b, bdev_attach_set_up);
        return fail(nd, -EAGAIN);
    }
    st->number = ++format_numbers;
    r.format_number = st->number;
    b->state_lock.acquire();
    std::strncpy(b->client_name, "format", sizeof b->client_name - 1);
    b->client_tag = format_client_tag;
    b->client_id = st->number;
    b->format_result = 0;
    b->state_lock.release();
    char name[48];
    std::snprintf(name, sizeof name, "qvo-fmt-%s", nd->name);
    format_state* running = st.release();
    list_add(running);
    if (int rc = kqvo_kthread_create(format_thread, running, nd, name); rc != 0) {
        list_remove(running);
        delete running;
        client_release(b, rc);
        attach_state_set(b, bdev_attach_set_up);
        return fail(nd, rc);
    }
    return 0;
}

void format_cancel(nand_dev* nd) {
    bool found = false;
    {
        kqvo_spin_guard lock(list_lock);
        for (format_state* st = list_head; st; st = st->next)
            if (st->nd == nd) {
                st->cancel.store(true);
                found = true;
            }
    }
    if (found) wait_attach_idle(nd);
}

void format_cancel_all() {
    std::vector<nand_dev*> devices;
    {
        kqvo_spin_guard lock(list_lock);
        for (format_state* st = list_head; st; st = st->next) {
            st->cancel.store(true);
            devices.push_back(st->nd);
        }
    }
    for (nand_dev* nd : devices) wait_attach_idle(nd);
}

int format_result(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b) return -EINVAL;
    kqvo_spin_guard lock(b->state_lock);
    return b->format_result;
}

bool format_running(nand_dev* nd) {
    return nand_bdev_attach_state(nd) != 1;
}

}  // namespace qvo::driver
