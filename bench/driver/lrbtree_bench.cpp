// Forward map against std::map at 10^6 and 10^7 mappings: single-sector
// updates (overwrites of mapped sectors) and lookups per second, and the
// bytes each mapping costs. Every mapping is its own run (addresses are not
// consecutive), the forward map's worst case for memory.
//
//   build/release/bench/driver/lrbtree_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>

#include "driver/ftl/lrbtree.h"
#include "driver/ftl/lrbtree_ops.h"
#include "driver/ftl/mblk_pool.h"
#include "driver/ftl/mblk_table.h"

namespace {

using namespace qvo::driver;

// Counts the bytes std::map's nodes take.
std::uint64_t g_map_bytes = 0;
template <typename T>
struct counting_allocator {
    using value_type = T;
    counting_allocator() = default;
    template <typename U>
    counting_allocator(const counting_allocator<U>&) {}
    T* allocate(std::size_t n) {
        g_map_bytes += n * sizeof(T);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) {
        g_map_bytes -= n * sizeof(T);
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const counting_allocator<U>&) const {
        return true;
    }
};
using counted_map = std::map<std::uint64_t, std::uint64_t, std::less<>,
                             counting_allocator<std::pair<const std::uint64_t, std::uint64_t>>>;

// Address of the i-th mapping: one packet apart so no two runs join.
std::uint64_t address_of(std::uint64_t i, std::uint64_t generation) {
    return 16 + 2 * i + generation % 2;
}

struct forward_map_fixture {
    mem_stat stat;
    mblk_table* table = nullptr;
    lrbtree* map = nullptr;
    std::uint64_t mappings = 0;

    explicit forward_map_fixture(std::uint64_t n) : mappings(n) {
        mblk_cache_init();
        mblk_owner owner{"bench", &stat, nullptr, nullptr};
        mblk_table_init(&table, owner, 4096, false);
        lrbtree_owner map_owner;
        map_owner.name = "bench";
        map_owner.blocks = table;
        lrbtree_create(&map, map_owner, n, n);
        lrbtree_format(map);
        for (std::uint64_t i = 0; i < n; ++i) {
            lrbtree_range r{i, 1, address_of(i, 0), 0, 0};
            lrbtree_update_ranges(map, &r, 1);
        }
    }
    // Node blocks (page + record) per mapping.
    double bytes_per_mapping() const {
        return static_cast<double>(table->count) * (MBLK_SIZE + MBLK_RECORD_SIZE) /
               static_cast<double>(mappings);
    }
};

forward_map_fixture& forward_map_of(std::uint64_t n) {
    static std::map<std::uint64_t, std::unique_ptr<forward_map_fixture>> built;
    auto& slot = built[n];
    if (!slot) slot = std::make_unique<forward_map_fixture>(n);
    return *slot;
}

struct std_map_fixture {
    counted_map map;
    std::uint64_t bytes = 0;
    explicit std_map_fixture(std::uint64_t n) {
        const std::uint64_t before = g_map_bytes;
        for (std::uint64_t i = 0; i < n; ++i) map.emplace(i, address_of(i, 0));
        bytes = g_map_bytes - before;
    }
};

std_map_fixture& std_map_of(std::uint64_t n) {
    static std::map<std::uint64_t, std::unique_ptr<std_map_fixture>> built;
    auto& slot = built[n];
    if (!slot) slot = std::make_unique<std_map_fixture>(n);
    return *slot;
}

void forward_map_update(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    forward_map_fixture& f = forward_map_of(n);
    std::mt19937_64 rng(1);
    std::uint64_t generation = 1;
    for (auto _ : state) {
        const std::uint64_t lba = rng() % n;
        lrbtree_range r{lba, 1, address_of(lba, generation++), 0, 0};
        benchmark::DoNotOptimize(lrbtree_update_ranges(f.map, &r, 1));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["bytes_per_mapping"] = f.bytes_per_mapping();
}

void forward_map_lookup(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    forward_map_fixture& f = forward_map_of(n);
    std::mt19937_64 rng(2);
    lrbtree_visitor visitor;
    visitor.on_data_range = lrbtree_stop_at_data;
    lrbtree_found_range found{};
    for (auto _ : state) {
        const std::uint64_t lba = rng() % n;
        lrbtree_extent range{lba, 1};
        benchmark::DoNotOptimize(
            lrbtree_walk_range(f.map, &range, &visitor, &found, 0, lba, lba + 1));
        benchmark::DoNotOptimize(found.address);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["bytes_per_mapping"] = f.bytes_per_mapping();
}

void std_map_update(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    std_map_fixture& f = std_map_of(n);
    std::mt19937_64 rng(1);
    std::uint64_t generation = 1;
    for (auto _ : state) {
        const std::uint64_t lba = rng() % n;
        f.map[lba] = address_of(lba, generation++);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["bytes_per_mapping"] = static_cast<double>(f.bytes) / static_cast<double>(n);
}

void std_map_lookup(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    std_map_fixture& f = std_map_of(n);
    std::mt19937_64 rng(2);
    for (auto _ : state) {
        const auto it = f.map.find(rng() % n);
        benchmark::DoNotOptimize(it->second);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["bytes_per_mapping"] = static_cast<double>(f.bytes) / static_cast<double>(n);
}

BENCHMARK(forward_map_update)->Arg(1000000)->Arg(10000000);
BENCHMARK(std_map_update)->Arg(1000000)->Arg(10000000);
BENCHMARK(forward_map_lookup)->Arg(1000000)->Arg(10000000);
BENCHMARK(std_map_lookup)->Arg(1000000)->Arg(10000000);

}  // namespace

BENCHMARK_MAIN();
