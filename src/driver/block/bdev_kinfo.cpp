// The block device's information nodes: request statistics, discard
// counters, the log's block counts and packet statistics, the scanner's.
#include "driver/block/bdev_kinfo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <vector>

#include "driver/bdev/leb_state.h"
#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_instance.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/port/kinfo.h"
#include "driver/port/kqvo_param.h"
#include "platform/kernel/cpu.h"

namespace qvo::driver {

namespace {

constexpr std::uint16_t no_block = 65535;

// What the nodes need beyond the instance: the directories made, and the
// values the interval statistics saw at their previous read.
struct bdev_kinfo_state {
    bdev_instance* inst = nullptr;
    kinfo_node* block = nullptr;
    kinfo_node* bdev = nullptr;
    kinfo_node* disk = nullptr;
    kinfo_node* discard = nullptr;
    kinfo_node* lrbtree = nullptr;
    kinfo_node* log = nullptr;
    kinfo_node* scanner = nullptr;
    std::uint32_t enable_discard = 0;
    std::uint32_t active_eb = no_block;
    std::uint64_t last[4] = {};  // reads, bytes read, writes, bytes written
    std::vector<std::uint64_t> last_reads, last_writes;
};

bdev_kinfo_state* state_of(void* user) {
    return static_cast<bdev_kinfo_state*>(user);
}

std::uint64_t sum(const std::uint64_t* per_cpu, std::uint32_t cpus) {
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < cpus; ++i) total += per_cpu[i];
    return total;
}

// Both statistics nodes: totals since attach, or differences since the
// previous read of the interval node (which then saves the current values).
int print_stats(bdev_kinfo_state* st, kinfo_buffer* out, bool interval) {
    bdev_disk* disk = st->inst->disk;
    if (!disk) return 0;
    bdev_disk_stats& s = disk->stats;
    const std::uint32_t cpus = qvo::kernel::active_processor_count();
    kqvo_spin_guard guard(s.lock);
    const std::uint64_t now[4] = {sum(s.reads_completed, cpus), s.bytes_read,
                                  sum(s.writes_completed, cpus), s.bytes_written};
    std::uint64_t shown[4];
    for (int i = 0; i < 4; ++i) shown[i] = interval ? now[i] - st->last[i] : now[i];
    kinfo_printf(out, "%llu %llu %llu %llu   %llu %llu %llu %llu\n",
                 static_cast<unsigned long long>(shown[0]),
                 static_cast<unsigned long long>(s.reads_in_flight),
                 static_cast<unsigned long long>(shown[1]), 0ull,
                 static_cast<unsigned long long>(shown[2]),
                 static_cast<unsigned long long>(s.writes_in_flight),
                 static_cast<unsigned long long>(shown[3]), 0ull);
    st->last_reads.resize(cpus, 0);
    st->last_writes.resize(cpus, 0);
    kinfo_printf(out, "per_cpu_reads:");
    for (std::uint32_t i = 0; i < cpus; ++i)
        kinfo_printf(out, " %llu",
                     static_cast<unsigned long long>(s.reads_completed[i] -
                                                     (interval ? st->last_reads[i] : 0)));
    kinfo_printf(out, interval ? "\nper_cpu_writes: " : "\nper_cpu_writes:");
    for (std::uint32_t i = 0; i < cpus; ++i)
        kinfo_printf(out, " %llu",
                     static_cast<unsigned long long>(s.writes_completed[i] -
                                                     (interval ? st->last_writes[i] : 0)));
    kinfo_printf(out, "\n");
    if (interval && out->base) {
        for (int i = 0; i < 4; ++i) st->last[i] = now[i];
        for (std::uint32_t i = 0; i < cpus; ++i) {
            st->last_reads[i] = s.reads_completed[i];
            st->last_writes[i] = s.writes_completed[i];
        }
    }
    return 0;
}

int request_stats(void* user, std::uint32_t, kinfo_buffer* out) {
    return print_stats(state_of(user), out, false);
}
int interval_request_stats(void* user, std::uint32_t, kinfo_buffer* out) {
    return print_stats(state_of(user), out, true);
}

std::uint32_t used_blocks(qvo_log* log) {
    return std::atomic_ref(log->used_blocks).load();
}
int used_lebs(void* user, std::uint32_t, kinfo_buffer* out) {
    return kinfo_printf(out, "%d\n", static_cast<int>(used_blocks(&state_of(user)->inst->log)));
}
int free_lebs(void* user, std::uint32_t, kinfo_buffer* out) {
    return kinfo_printf(out, "%d\n", leb_pool_count(state_of(user)->inst->nd));
}
int total_lebs(void* user, std::uint32_t, kinfo_buffer* out) {
    bdev_instance* inst = state_of(user)->inst;
    return kinfo_printf(out, "%d\n",
                        static_cast<int>(used_blocks(&inst->log)) + leb_pool_count(inst->nd));
}

int packet_stats(void* user, std::uint32_t, kinfo_buffer* out) {
    qvo_log* log = &state_of(user)->inst->log;
    const log_geometry& g = log->geometry;
    if (g.packet_size == 0) return 0;
    std::uint64_t total = 0, reserved = 0, valid = 0, peak = 0;
    for (std::uint32_t b = log->first_block; b < log->first_block + log->block_count; ++b) {
        total += leb_capacity_cached(log->nd, static_cast<std::uint16_t>(b)) / g.packet_size;
        reserved += (g.tail_reserve + g.header_size) / g.packet_size;
        if (log->format.fast_rescan == 1)
            reserved +=
                log_index_packets(log, log_block_packets(log, static_cast<std::uint16_t>(b)));
    }
    for (std::uint16_t b = log->head; b != 0xFFFF && b < log->blocks; b = log->ebs[b].next) {
        log_eb_counts& c = log->counts[b];
        const auto v = static_cast<std::uint64_t>(std::max(0, std::atomic_ref(c.valid).load()));
        peak += c.peak_valid;
        valid += v;
        if (c.peak_valid < v) c.peak_valid = static_cast<std::uint32_t>(v);
        if (b == log->tail) break;
    }
    const std::uint64_t linked = log->linked_packets, free = log->erased_packets;
    kinfo_printf(out, "%s %llu %llu %llu %llu %llu %llu %llu %llu\n", "0.1",
                 static_cast<unsigned long long>(linked + free),
                 static_cast<unsigned long long>(total - linked - free),
                 static_cast<unsigned long long>(linked),
                 static_cast<unsigned long long>(log_free_packets(log)),
                 static_cast<unsigned long long>(reserved),
                 static_cast<unsigned long long>(peak - valid),
                 static_cast<unsigned long long>(valid),
                 static_cast<unsigned long long>(linked - peak - reserved));
    return kinfo_printf(out, "Groom EB %u state %u flags 0x%x.\n", static_cast<unsigned>(no_block),
                        static_cast<unsigned>(log_state_get(log)), log->flags);
}

int stats_static(void* user, std::uint32_t, kinfo_buffer* out) {
    const log_geometry& g = state_of(user)->inst->log.geometry;
    return kinfo_printf(out, "%u %u %u\n", static_cast<unsigned>(g.packet_size),
                        static_cast<unsigned>(g.payload_size),
                        static_cast<unsigned>(g.packet_size - g.payload_size));
}

// The log has no scanner record yet: the node prints nothing.
int scanner_data(void*, std::uint32_t, kinfo_buffer*) {
    return 0;
}

int data_device(void* user, std::uint32_t, kinfo_buffer* out) {
    bdev_disk* disk = state_of(user)->inst->disk;
    return kinfo_printf(out, "%s\n", disk ? disk->name : "");
}

int make(bdev_kinfo_state* st) {
    bdev_instance* inst = st->inst;
    kinfo_node* card = inst->nd->pipeline ? inst->nd->pipeline->kinfo_dir.load() : nullptr;
    if (!card) return -ENOENT;
    if (int rc = kinfo_create_dir(card, "block", &st->block); rc != 0) return rc;
    if (int rc = kinfo_create_dir(st->block, "bdev", &st->bdev); rc != 0) return rc;
    if (inst->disk) {
        if (int rc = kinfo_create_dir(st->bdev, inst->disk->name, &st->disk); rc != 0) return rc;
        if (int rc = kinfo_create_dir(st->disk, "discard", &st->discard); rc != 0) return rc;
        bdev_disk_stats& s = inst->disk->stats;
        kinfo_create_value(st->discard, "count", kinfo_binary, 8, 0444, &s.trims_completed,
                           nullptr);
        kinfo_create_value(st->discard, "sectors", kinfo_binary, 8, 0444, &s.trimmed_sectors,
                           nullptr);
        st->enable_discard = static_cast<std::uint32_t>(enable_discard);
        kinfo_create_u32(st->discard, "enable", &st->enable_discard);
        kinfo_create_file(st->disk, "request_stats", request_stats, st);
        kinfo_create_file(st->disk, "interval_request_stats", interval_request_stats, st);
    }
    if (int rc = kinfo_create_dir(st->block, "lrbtree", &st->lrbtree); rc != 0) return rc;
    if (int rc = kinfo_create_dir(st->block, "data", &st->log); rc != 0) return rc;
    kinfo_create_file(st->log, "used_lebs", used_lebs, st);
    kinfo_create_file(st->log, "free_lebs", free_lebs, st);
    kinfo_create_file(st->log, "total_lebs", total_lebs, st);
    kinfo_create_file(st->log, "stats", packet_stats, st);
    kinfo_create_file(st->log, "stats_static", stats_static, st);
    if (int rc = kinfo_create_dir(st->log, "scanner", &st->scanner); rc != 0) return rc;
    kinfo_create_file(st->scanner, "data", scanner_data, st);
    kinfo_create_u32(st->scanner, "active-eb", &st->active_eb);
    kinfo_create_file(st->block, "data_device", data_device, st);
    return 0;
}

}  // namespace

int bdev_kinfo_init(bdev_instance* inst) {
    auto* st = new (std::nothrow) bdev_kinfo_state;
    if (!st) return -ENOMEM;
    st->inst = inst;
    inst->kinfo = st;
    return make(st);
}

void bdev_kinfo_fini(bdev_instance* inst) {
    auto* st = static_cast<bdev_kinfo_state*>(inst->kinfo);
    if (!st) return;
    inst->kinfo = nullptr;
    // Children first: the discard and disk directories, the scanner, the
    // log's directory, "lrbtree", then "block" with what is left in it.
    for (kinfo_node** slot :
         {&st->discard, &st->disk, &st->scanner, &st->log, &st->lrbtree, &st->bdev, &st->block})
        if (*slot) kinfo_destroy_node(slot);
    delete st;
}

}  // namespace qvo::driver
