// Steady-state grooming of a card, measured beside a model in one run (by
// hand, not in CI):
//   write amplification  (host packets + packets the groomer copied) / host
//                        packets over random 4 KiB overwrites of `rounds`
//                        times the capacity after a 90% fill, against a
//                        greedy-selection model of the same erase blocks,
//                        capacity, runway and workload (goal: within 10%);
//   steady IOPS          4 KiB random writes per second in the last half of
//                        the overwrites, against the same writes on the
//                        freshly formatted card (goal: at least 0.5x).
//
//   build/release/bench/driver/groom_bench [small|default] [rounds] [threads]
//
// The default card's erase blocks hold about 1.4 GB each: its steady state
// would take terabytes of writes, so for it only the fresh figure is taken.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/bdev/leb_state.h"
#include "driver/block/bdev_attach.h"
#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_sync.h"
#include "driver/card/card_device.h"
#include "driver/card/kqvo_driver.h"
#include "driver/ftl/format.h"
#include "driver/ftl/groom_control.h"
#include "driver/ftl/lebmap.h"
#include "platform/card/card_description.h"
#include "platform/card/sim_card.h"
#include "platform/kernel/host.h"
#include "platform/kernel/registry_view.h"

namespace {

using clock_type = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace qvo::driver;

constexpr std::uint32_t sector = 4096;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

void row(const char* figure, double ours, double baseline, const char* goal) {
    std::printf("%-34s %12.2f %12.2f %6.2fx  (goal %s)\n", figure, ours, baseline,
                baseline > 0 ? ours / baseline : 0.0, goal);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "groom_bench: %s failed\n", what);
    std::exit(1);
}

void scratch() {
    char pattern[] = "/tmp/groom_bench.XXXXXX";
    if (!::mkdtemp(pattern)) fail("mkdtemp");
    const fs::path base = pattern;
    fs::create_directory(base / "state");
    fs::create_directory(base / "dev");
    ::setenv("QVO_STATE_DIR", (base / "state").c_str(), 1);
    ::setenv("QVO_DEV_DIR", (base / "dev").c_str(), 1);
}

int format_card(nand_dev* nd, std::uint64_t sectors) {
    qvo::control_api::format_request_record r{};
    r.sector_size = sector;
    r.format_type = 1;
    r.sectors = sectors;
    for (unsigned i = 0; i < 16; ++i) r.volume_id[i] = static_cast<std::uint8_t>(0xB0 + i);
    if (int rc = format_request(nd, &r); rc != 0) return rc;
    while (format_running(nd)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return format_result(nd);
}

// 4 KiB random writes over [0, capacity) from `threads` writers: writes per
// second.
double random_writes(bdev_disk* disk, std::uint64_t capacity, std::uint64_t count, unsigned threads,
                     unsigned seed) {
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> failed{false};
    const auto start = clock_type::now();
    std::vector<std::thread> writers;
    for (unsigned t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            std::mt19937_64 rng(seed * 131 + t);
            std::vector<std::uint8_t> data(sector, static_cast<std::uint8_t>(t + 1));
            while (next.fetch_add(1) < count && !failed)
                if (bdev_write_sync(disk, rng() % capacity, 1, data.data()) != 0) failed = true;
        });
    for (auto& w : writers) w.join();
    if (failed) {
        std::printf("a write failed\n");
        std::exit(1);
    }
    return static_cast<double>(count) / seconds_since(start);
}

// Greedy selection on the same geometry: blocks of `per_block` packets, the
// log's `blocks`, grooming the block with the fewest valid packets whenever
// fewer than `reserve` blocks are free. Returns the write amplification of
// `overwrites` random overwrites after a fill of `filled` of `capacity`.
double greedy_model(std::uint32_t blocks, std::uint32_t per_block, std::uint32_t reserve,
                    std::uint64_t capacity, std::uint64_t filled, std::uint64_t overwrites) {
    std::vector<std::int64_t> where(capacity, -1);  // block * per_block + slot
    std::vector<std::vector<std::int64_t>> owner(blocks, std::vector<std::int64_t>(per_block, -1));
    std::vector<std::uint32_t> valid(blocks, 0), used(blocks, 0);
    std::vector<std::uint32_t> free_list;
    for (std::uint32_t b = 1; b < blocks; ++b) free_list.push_back(b);
    std::uint32_t open = 0;
    std::uint64_t host = 0, copied = 0;
    auto place = [&](std::uint64_t lba, bool by_host) {
        if (used[open] == per_block) {
            open = free_list.back();
            free_list.pop_back();
        }
        if (where[lba] >= 0) {
            const auto old = static_cast<std::uint64_t>(where[lba]);
            owner[old / per_block][old % per_block] = -1;
            --valid[old / per_block];
        }
        const std::uint32_t slot = used[open]++;
        owner[open][slot] = static_cast<std::int64_t>(lba);
        where[lba] = static_cast<std::int64_t>(open) * per_block + slot;
        ++valid[open];
        (by_host ? host : copied) += 1;
    };
    auto groom = [&] {
        while (free_list.size() < reserve) {
            std::uint32_t best = blocks;
            for (std::uint32_t b = 0; b < blocks; ++b)
                if (b != open && used[b] == per_block && (best == blocks || valid[b] < valid[best]))
                    best = b;
            if (best == blocks) return;
            for (std::uint32_t s = 0; s < per_block; ++s)
                if (owner[best][s] >= 0) place(static_cast<std::uint64_t>(owner[best][s]), false);
            used[best] = 0;
            free_list.insert(free_list.begin(), best);
        }
    };
    for (std::uint64_t lba = 0; lba < filled; ++lba) {
        place(lba, true);
        groom();
    }
    const std::uint64_t host_fill = host;
    const std::uint64_t copied_fill = copied;
    std::mt19937_64 rng(7);
    for (std::uint64_t i = 0; i < overwrites; ++i) {
        place(rng() % capacity, true);
        groom();
    }
    return static_cast<double>(host - host_fill + copied - copied_fill) /
           static_cast<double>(host - host_fill);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string card = argc > 1 ? argv[1] : "small";
    const double rounds = argc > 2 ? std::atof(argv[2]) : 5.0;
    const unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 4;
    scratch();
    qvo::kernel::driver_host host;
    if (!qvo::kernel::nt_success(host.load(kqvo_driver_entry, qvo::kernel::driver_service_path)))
        fail("driver load");
    auto description = qvo::card::default_card_description(0);
    description.location = "0000:05:00.0";
    if (card == "small") {
        description.banks = 4;
        description.pads_per_bank = 6;
        description.block_range_count = 12;
    }
    if (!qvo::kernel::nt_success(
            host.add_card(std::make_shared<qvo::card::sim_card>(std::move(description)))))
        fail("card start");
    nand_dev* nd = &kqvo_card_context_of(host.card_device(0))->control.pd->nand;

    // A blank card gets its LEB map; the packet grid first, then a format
    // of about two erase blocks.
    if (lebmap_write_all(nd) != 0) fail("LEB map");
    if (format_card(nd, 1000) != 0 || bdev_attach(nd, 0, 0) != 0) fail("first format");
    bdev_instance* inst = bdev_instance_of(nd);
    const std::uint32_t per_block = inst->log.packets_per_eb;
    const std::uint32_t blocks = inst->log.block_count;
    if (bdev_detach(nd, 2) != 0) fail("detach");
    const std::uint64_t capacity = card == "small" ? per_block * 2ull : 1ull << 20;
    if (format_card(nd, capacity) != 0 || bdev_attach(nd, 0, 0) != 0) fail("format");
    inst = bdev_instance_of(nd);
    bdev_disk* disk = inst->disk;
    std::printf("%s card: %u log blocks of %u packets, capacity %llu sectors of %u bytes\n",
                card.c_str(), blocks, per_block, static_cast<unsigned long long>(capacity), sector);

    const std::uint64_t fresh_count = std::min<std::uint64_t>(capacity / 4, 40000);
    const double fresh = random_writes(disk, capacity, fresh_count, threads, 1);
    if (card != "small") {
        row("fresh 4 KiB random writes/s", fresh, fresh, "reference");
        bdev_detach(nd, 2);
        return 0;
    }
    // Fill to 90% with large writes.
    std::vector<std::uint8_t> big(256 * sector, 0x5A);
    const std::uint64_t filled = capacity * 9 / 10;
    for (std::uint64_t lba = 0; lba < filled; lba += 256)
        if (bdev_write_sync(disk, lba, std::min<std::uint64_t>(256, filled - lba), big.data()) != 0)
            fail("fill");
    groom_control* gc = inst->log.gc;
    const auto total = static_cast<std::uint64_t>(static_cast<double>(capacity) * rounds);
    const std::uint64_t copied_before = gc->bytes_copied.load();
    random_writes(disk, capacity, total / 2, threads, 2);
    const double steady = random_writes(disk, capacity, total - total / 2, threads, 3);
    const double copied = static_cast<double>(gc->bytes_copied.load() - copied_before) /
                          inst->log.geometry.packet_size;
    const double ours = (static_cast<double>(total) + copied) / static_cast<double>(total);
    // The model keeps the same free blocks: the runway of five blocks and the
    // two water deltas the groomer starts at.
    const double model = greedy_model(blocks, per_block, 7, capacity, filled, total);
    row("write amplification (vs greedy)", ours, model, "<= 1.10x");
    row("steady 4 KiB writes/s (vs fresh)", steady, fresh, ">= 0.5x");
    std::printf("blocks erased %llu, groomer copied %.0f packets\n",
                static_cast<unsigned long long>(gc->blocks_erased.load()), copied);
    bdev_detach(nd, 2);
    return 0;
}
