#include "driver/card/card_kinfo.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_issue.h"
#include "driver/bdev/nand_queues.h"
#include "driver/bdev/nand_request_pool.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/intr_ring.h"
#include "driver/port/kinfo.h"

namespace qvo::driver {

namespace {

pipeline_dev* pd_of(void* user) {
    return static_cast<kqvo_card_context*>(user)->control.pd;
}

int bus_id_print(void* user, std::uint32_t, kinfo_buffer* out) {
    kinfo_printf(out, "%s\n", static_cast<kqvo_card_context*>(user)->control.bus_id);
    return 0;
}

int client_print(void*, std::uint32_t, kinfo_buffer* out) {
    kinfo_printf(out, "\n");  // no client before the block device attaches
    return 0;
}

// The channel's statistics, none before its first request.
nand_stats* stats_of(void* user) {
    nand_issue* is = nand_issue_find(&pd_of(user)->nand);
    return is ? &is->stats : nullptr;
}

unsigned long long ull(std::uint64_t v) {
    return static_cast<unsigned long long>(v);
}

int stats_print(void* user, std::uint32_t, kinfo_buffer* out) {
    nand_op_counters ops[nand_stats_ops] = {};
    if (nand_stats* s = stats_of(user)) {
        s->lock.acquire();
        std::memcpy(ops, s->ops, sizeof ops);
        s->lock.release();
    }
    for (unsigned op = 0; op < nand_stats_ops; ++op) {
        const nand_op_counters& c = ops[op];
        kinfo_printf(out, "%d %20.llu %5.llu %20.llu %20.llu %20.llu %20.llu %20.llu %20.llu\n",
                     static_cast<int>(op), ull(c.completed), ull(c.submitted - c.completed),
                     ull(c.requests), 0ull, 0ull, ull(c.bytes), ull(c.host_bytes),
                     ull(c.groomer_bytes));
    }
    return 0;
}

int interval_stats_print(void* user, std::uint32_t, kinfo_buffer* out) {
    nand_stats* s = stats_of(user);
    nand_op_counters d[nand_stats_ops] = {};
    if (s) {
        s->lock.acquire();
        for (unsigned op = 0; op < nand_stats_ops; ++op) {
            const nand_op_counters &now = s->ops[op], &mark = s->marks[op];
            d[op].completed = now.completed - mark.completed;
            d[op].requests = now.requests - mark.requests;
            d[op].bytes = now.bytes - mark.bytes;
            d[op].groomer_bytes = now.groomer_bytes - mark.groomer_bytes;
            d[op].host_bytes = now.host_bytes - mark.host_bytes;
        }
        // Only the filling pass moves the marks, so that the size query and
        // the read that follows it print the same text.
        if (out->base) std::memcpy(s->marks, s->ops, sizeof s->marks);
        s->lock.release();
    }
    for (unsigned op = 0; op < nand_stats_ops; ++op)
        kinfo_printf(out, "%d %20.llu %20.llu %20.llu %20.llu %20.llu %20.llu %20.llu\n",
                     static_cast<int>(op), ull(d[op].completed), ull(d[op].requests), 0ull, 0ull,
                     ull(d[op].bytes), ull(d[op].groomer_bytes), ull(d[op].host_bytes));
    return 0;
}

int program_print(void* user, std::uint32_t, kinfo_buffer* out) {
    std::uint64_t programs = 0, pads = 0, pad_bytes = 0;
    if (nand_stats* s = stats_of(user)) {
        programs = s->programs_issued.load();
        pads = s->page_pads.load();
        pad_bytes = s->page_pad_bytes.load();
    }
    kinfo_printf(out, "programs issued: %20llu\npage pads:       %20llu\npage pad bytes:  %20llu\n",
                 ull(programs), ull(pads), ull(pad_bytes));
    return 0;
}

// A figure of the erase-block geometry as the card's geometry record has
// it; 0 before the record is built.
template <auto field>
std::uint32_t geom_figure(const nand_dev& nd) {
    const nand_bdev* b = nd.bdev.get();
    return b && b->geometry_built ? static_cast<std::uint32_t>(b->geo.*field) : 0;
}

constexpr auto geom_leb_pages = geom_figure<&nand_geometry::block_num_pages>;
constexpr auto geom_page_size = geom_figure<&nand_geometry::page_size>;

// The erase-block count: what the card's erase-block tables cover.
std::uint32_t geom_erase_blocks(const nand_dev& nd) {
    const nand_bdev* b = nd.bdev.get();
    return b ? b->erase_blocks : 0;
}

// Whether the controller's ECC engine corrects by its second method (the
// configuration register's bit the media-geometry request reports too).
std::uint32_t geom_ecc_hw_correction(const nand_dev& nd) {
    return (ctrl_reg_read(nd.regs, reg_configuration) >> config_ecc_correction_method_bit) & 1;
}

template <std::uint32_t (*figure)(const nand_dev&)>
int geom_access(void* user, std::uint32_t code, kinfo_value* read, const kinfo_value*) {
    if (code != kinfo_read_code) return -EACCES;
    const std::uint32_t value = figure(pd_of(user)->nand);
    std::memcpy(read->data, &value, 4);
    return 0;
}

int firmware_print(void* user, std::uint32_t, kinfo_buffer* out) {
    kinfo_printf(out, "%d\n", static_cast<int>(pd_of(user)->nand.firmware_version));
    return 0;
}

int board_info_print(void* user, std::uint32_t, kinfo_buffer* out) {
    const nand_dev& nd = pd_of(user)->nand;
    kinfo_printf(out, "Veltrano %s\n", nd.mid.product_name);
    std::uint64_t bytes =
        static_cast<std::uint64_t>(geom_leb_pages(nd)) * geom_page_size(nd) * geom_erase_blocks(nd);
    kinfo_printf(out, "   Size:         %d GBytes unformatted\n",
                 static_cast<int>((bytes + (1ull << 29)) >> 30));
    kinfo_printf(out, "   Product:      %s\n", nd.mid.product_name);
    kinfo_printf(out, "   SN:           %s\n", nd.mid.board_serial);
    kinfo_printf(out, "   UUID:         %s\n", nd.mid.product_uuid);
    kinfo_printf(out, "   Curr FW Ver:  %d\n",
                 static_cast<int>(ctrl_reg_read(nd.regs, reg_fw_version)));
    std::uint32_t raw = ctrl_reg_read(nd.regs, reg_temperature);
    auto celsius = [](std::uint32_t v) {
        return static_cast<std::int8_t>(static_cast<int>((v * 504) / 65536) - 273);
    };
    int average = celsius(raw & 0xFFFF);
    int maximum = celsius(raw >> 16);
    kinfo_printf(out, "   Internal temp: %d C avg, %d C max\n", average, maximum);
    if (average >= static_cast<int>(nd.mid.temp_range_c) - 7)
        kinfo_printf(
            out,
            "     *** temperature over threshold, please increase your BIOS fan speed settings\n");
    return 0;
}

void ecc_lines(kinfo_buffer* out, const std::uint64_t counts[3]) {
    kinfo_printf(out, "ecc errors: %llu\n", ull(counts[0]));
    kinfo_printf(out, "total requests enter retry: %llu\n", ull(counts[1]));
    kinfo_printf(out, "total parity substitutions: %llu\n", ull(counts[2]));
}

void ecc_counts(const nand_stats* s, std::uint64_t counts[3]) {
    counts[0] = s ? s->ecc_errors.load() : 0;
    counts[1] = s ? s->retry_requests.load() : 0;
    counts[2] = s ? s->parity_substitutions.load() : 0;
}

int ecc_print(void* user, std::uint32_t, kinfo_buffer* out) {
    std::uint64_t now[3];
    ecc_counts(stats_of(user), now);
    ecc_lines(out, now);
    return 0;
}

int interval_ecc_print(void* user, std::uint32_t, kinfo_buffer* out) {
    nand_stats* s = stats_of(user);
    std::uint64_t now[3], since[3] = {};
    ecc_counts(s, now);
    if (s) {
        s->lock.acquire();
        for (int i = 0; i < 3; ++i) since[i] = now[i] - s->ecc_marks[i];
        // Only the filling pass moves the mark, so that the size query and
        // the read that follows it print the same text.
        if (out->base) std::memcpy(s->ecc_marks, now, sizeof now);
        s->lock.release();
    }
    ecc_lines(out, since);
    return 0;
}

int bus_enumerated_print(void* user, std::uint32_t, kinfo_buffer* out) {
    kinfo_printf(out, "%s\n", pd_of(user)->bus_present ? "yes" : "no");
    return 0;
}

int upsets_print(void* user, std::uint32_t, kinfo_buffer* out) {
    const std::uint32_t* u = pd_of(user)->nand.upsets;
    kinfo_printf(out, "SBEU  : %d\nSBEU-F: %d\nMBEU  : %d\n", static_cast<int>(u[0]),
                 static_cast<int>(u[1]), static_cast<int>(u[2]));
    return 0;
}

int irqs_print(void* user, std::uint32_t, kinfo_buffer* out) {
    // Message-signalled vectors have no interrupt line to show.
    auto* context = static_cast<kqvo_card_context*>(user);
    if (context->interrupt_count != 0 || context->message_interrupts != 0)
        kinfo_printf(out, "not available.\n");
    else
        kinfo_printf(out, "%u\n", 0u);
    return 0;
}

int empty_print(void*, std::uint32_t, kinfo_buffer*) {
    return 0;
}

// Records waiting from the ring's reader on (the rest of the ring at most).
std::uint32_t ring_unread(const intr_ring& ring) {
    std::uint32_t n = 0;
    while (n < ring_slots && intr_ring_peek(ring, n) != ring_empty) ++n;
    return n;
}

int cq_info_print(void* user, std::uint32_t, kinfo_buffer* out) {
    nand_dev& nd = pd_of(user)->nand;
    nand_stats* stats = stats_of(user);
    kinfo_printf(out, "polls: %u.\n", stats ? stats->polls.load() : 0u);
    for (unsigned q = 0; q < 2; ++q) {
        intr_ring& ring = nd.intr[q];
        std::lock_guard lock(ring.lock);
        const std::uint32_t unread = ring.base ? ring_unread(ring) : 0;
        kinfo_printf(out, "WQ%u: head %u tail %u unread %u.\n", q, ring.read,
                     (ring.read + unread) & (ring_slots - 1), unread & 0xFFFFFF);
    }
    std::int32_t counts[nq_count] = {};
    if (nand_queue_set* s = nand_queues_of(&nd)) {
        s->queue_lock.acquire();
        for (unsigned q = 0; q < nq_count; ++q) counts[q] = s->q[q].count;
        s->queue_lock.release();
    }
    auto u = [](std::int32_t v) { return static_cast<unsigned>(v); };
    kinfo_printf(out, "orq %u gorq %u irhq %u rpri %u grpri %u rprr %u rpfr %u.\n",
                 u(counts[nq_ordered]), u(counts[nq_groomer_ordered]), u(counts[nq_hold]),
                 u(counts[nq_read]), u(counts[nq_groomer_read]), u(counts[nq_read_retry]),
                 u(counts[nq_flush]));
    const nand_pool_counts pool = nand_request_pool_counts(&nd);
    bool waiter = false;
    if (nand_bdev* b = nd.bdev.get(); b && b->pool) {
        b->pool->lock.acquire();
        waiter = b->pool->waiting != 0;
        b->pool->lock.release();
    }
    kinfo_printf(out, "rqf %u min_rqf %u ixf %u wait %s.\n", pool.req_free, pool.req_free_low,
                 pool.ioctx_free, waiter ? "true" : "false");
    return 0;
}

// The card has no power monitor of its own: its figures are 0.
int zero_print(void*, std::uint32_t, kinfo_buffer* out) {
    kinfo_printf(out, "%d\n", 0);
    return 0;
}

int zero_pair_print(void*, std::uint32_t, kinfo_buffer* out) {
    kinfo_printf(out, "0 0\n");
    return 0;
}

int power_events_print(void*, std::uint32_t, kinfo_buffer* out) {
    kinfo_printf(out, "%llu\n%lld\n", 0ull, 0ll);
    return 0;
}

int sim_int_access(void* user, std::uint32_t code, kinfo_value* read, const kinfo_value*) {
    auto* context = static_cast<kqvo_card_context*>(user);
    if (code == kinfo_read_code) {
        std::uint32_t zero = 0;
        std::memcpy(read->data, &zero, 4);
        return 0;
    }
    // Runs the interrupt's work once when a completion ring holds a record
    // at its reader; a card whose channel did not start has no rings.
    nand_dev& nd = context->control.pd->nand;
    bool pending = false;
    for (intr_ring& ring : nd.intr) {
        std::lock_guard lock(ring.lock);
        if (ring.base && intr_ring_peek(ring) != ring_empty) pending = true;
    }
    const bool ran = pending;
    if (ran) intr_ring_poll_all(&nd);
    ctrl_print(ctrl_info, "%s: polling interrupts = %s.", context->control.pd->control_name,
               ran ? "true" : "false");
    return 0;
}

}  // namespace

int nand_dev_kinfo_init(kqvo_card_context* context) {
    pipeline_dev* pd = context->control.pd;
    // The tree starts with the driver; a card coming up first starts it.
    if (int rc = kinfo_init(); rc != 0) return rc;
    kinfo_node* card = nullptr;
    if (int rc = kinfo_create_dir(nullptr, pd->control_name, &card); rc != 0) return rc;
    context->control.kinfo_dir = card;
    pd->kinfo_dir = card;
    nand_dev& nd = pd->nand;
    kinfo_node *nand_node = nullptr, *channels = nullptr, *channel = nullptr, *geom = nullptr,
               *tarvex = nullptr;
    if (int rc = kinfo_create_dir(card, "nand_dev", &nand_node); rc != 0) return rc;
    kinfo_create_file(nand_node, "bus_id", bus_id_print, context);
    if (int rc = kinfo_create_dir(nand_node, "channels", &channels); rc != 0) return rc;
    if (int rc = kinfo_create_dir(channels, "0", &channel); rc != 0) return rc;
    kinfo_create_file(channel, "client", client_print, context);
    kinfo_create_file(channel, "stats", stats_print, context);
    kinfo_create_file(channel, "interval-stats", interval_stats_print, context);
    if (int rc = kinfo_create_dir(channel, "geom", &geom); rc != 0) return rc;
    kinfo_create_value(geom, "num-erase-blocks", kinfo_u32, 4, 0444, context,
                       geom_access<geom_erase_blocks>);
    kinfo_create_value(geom, "block-num-pages", kinfo_u32, 4, 0444, context,
                       geom_access<geom_leb_pages>);
    kinfo_create_value(geom, "page-size", kinfo_u32, 4, 0444, context, geom_access<geom_page_size>);
    kinfo_create_u32(geom, "planes", &nd.planes);
    kinfo_create_u32(geom, "data-pads", &nd.data_pads);
    kinfo_create_u32(geom, "total-pads", &nd.total_pads);
    kinfo_create_u32(geom, "banks", &nd.banks);
    kinfo_create_value(geom, "ecc_chunk_size", kinfo_u32, 4, 0444, context,
                       geom_access<geom_figure<&nand_geometry::ecc_chunk_size>>);
    kinfo_create_value(geom, "ecc_chunk_size_raw", kinfo_u32, 4, 0444, context,
                       geom_access<geom_figure<&nand_geometry::ecc_chunk_size_raw>>);
    kinfo_create_value(geom, "ecc_hw_correction", kinfo_u32, 4, 0444, context,
                       geom_access<geom_ecc_hw_correction>);

    if (int rc = kinfo_create_dir(card, "tarvex", &tarvex); rc != 0) return rc;
    kinfo_create_file(tarvex, "program", program_print, context);
    kinfo_create_file(tarvex, "firmware_version", firmware_print, context);
    kinfo_create_file(tarvex, "bus_id", bus_id_print, context);
    kinfo_create_file(tarvex, "board_info", board_info_print, context);
    kinfo_create_file(tarvex, "ecc", ecc_print, context);
    kinfo_create_file(tarvex, "interval-ecc", interval_ecc_print, context);
    kinfo_create_file(tarvex, "bus_enumerated", bus_enumerated_print, context);
    kinfo_create_file(tarvex, "fpga_upsets", upsets_print, context);
    kinfo_create_file(tarvex, "read_stats", ecc_print, context);
    // The memory the pipeline holds for the card; a card brought up without
    // its pipeline has none to show.
    if (nand_bdev* pipeline = nand_bdev_of(&nd))
        if (int rc = mem_stat_kinfo_init(&pipeline->mem, tarvex); rc != 0) return rc;
    kinfo_node* power = nullptr;
    if (kinfo_create_dir(tarvex, "power_monitor", &power) == 0) {
        kinfo_create_file(power, "shunt_microvolts", zero_print, context);
        kinfo_create_file(power, "bus_millivolts", zero_print, context);
        kinfo_create_file(power, "power_milliwatts", zero_print, context);
        kinfo_create_file(power, "current_milliamps", zero_print, context);
        kinfo_create_file(power, "shunt_peaks_microvolts", zero_pair_print, context);
        kinfo_create_file(power, "bus_peaks_millivolts", zero_pair_print, context);
        kinfo_create_file(power, "power_peak_milliwatts", zero_print, context);
        kinfo_create_file(power, "event_counter", power_events_print, context);
    }
    kinfo_create_file(tarvex, "irqs", irqs_print, context);
    kinfo_create_file(tarvex, "irq_mapping", empty_print, context);
    kinfo_create_file(tarvex, "cq_info", cq_info_print, context);
    kinfo_create_value(tarvex, "sim_int", kinfo_u32, 4, 0666, context, sim_int_access);
    return 0;
}

void nand_dev_kinfo_fini(kqvo_card_context* context) {
    if (context->control.pd) context->control.pd->kinfo_dir = nullptr;
    kinfo_destroy_node(&context->control.kinfo_dir);
}

}  // namespace qvo::driver
