// The forward map object: shard geometry, creation, format, the working copy
// of a shard, and address arithmetic along the log.
#include <bit>
#include <cerrno>
#include <new>

#include "driver/ftl/lrbtree.h"
#include "driver/ftl/lrbtree_node.h"
#include "driver/ftl/mblk_table.h"
#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {
namespace {

// Scratch for balancing: up to four nodes' entries plus two inserted ones.
constexpr std::size_t SCRATCH_BYTES = 5 * MBLK_SIZE;

std::uint32_t bit_length(std::uint64_t x) {
    return static_cast<std::uint32_t>(std::bit_width(x));
}

lrbtree_node_params node_params(std::uint32_t entry_size) {
    const std::uint32_t capacity = (MBLK_SIZE - LRB_NODE_HEADER) / entry_size;
    return {capacity, entry_size, LRB_NODE_HEADER, (2 * capacity + 2) / 3};
}

void set_geometry(lrbtree* map, std::uint64_t capacity) {
    if (capacity < (1ull << 17))
        map->su = 17;
    else if (capacity > (1ull << 40))
        map->su = 32;
    else
        map->su = std::max<std::uint32_t>(17, bit_length((capacity >> 16) - 1));
    map->sh = capacity > (1ull << 40) ? 32 : 24;
    map->user_shard_size = 1ull << map->su;
    map->hidden_shard_size = 1ull << map->sh;
    map->user_shards = static_cast<std::uint32_t>((capacity + map->user_shard_size - 1) >> map->su);
    map->total_shards = map->user_shards + (1u << (32 - map->sh));
    const std::uint64_t span = std::bit_ceil(std::max<std::uint64_t>(capacity, 1ull << 32));
    map->mask1 = (span - 1) & ~(map->user_shard_size - 1);
    map->mask2 = map->sh == 32 ? 0 : (0xFFFFFFFFull & ~(map->hidden_shard_size - 1));

    lrbtree_shard& t = map->shard_template;
    t.key_width = std::max(map->su, map->sh) <= 24 ? 24 : 32;
    t.first_id = LRB_FIRST_NODE_ID;
    t.last_id = LRB_LAST_NODE_ID;
    t.leaf = node_params(t.key_width == 24 ? 8 : 9);
    t.index = node_params(12);
    t.leaf_type = t.key_width == 24 ? LRB_TYPE_LEAF24 : LRB_TYPE_LEAF32;
    t.index_type = LRB_TYPE_INDEX;
    t.map = map;
    t.error = 0;
    t.root_level = -1;
    t.root = nullptr;
}

}  // namespace

const char* lrbtree_name(const lrbtree* map) {
    return map && map->owner.name ? map->owner.name : "zdv??";
}

int lrbtree_create(lrbtree** out_map, const lrbtree_owner& owner, std::uint64_t exposed_sectors,
                   std::uint64_t capacity) {
    *out_map = nullptr;
    if (capacity > (1ull << 48)) return -EINVAL;
    void* memory = kqvo_malloc_large(sizeof(lrbtree));
    if (!memory) return -ENOMEM;
    auto* map = new (memory) lrbtree{};
    map->scratch = static_cast<std::uint8_t*>(kqvo_malloc_tagged(SCRATCH_BYTES, KQVO_TAG_SMALL));
    if (!map->scratch) {
        map->~lrbtree();
        kqvo_free(map);
        return -ENOMEM;
    }
    map->owner = owner;
    map->exposed_sectors = exposed_sectors;
    map->user_length = capacity;
    set_geometry(map, capacity);
    *out_map = map;
    return 0;
}

void lrbtree_destroy(lrbtree** map_ref) {
    lrbtree* map = *map_ref;
    if (!map) return;
    if (map->shard_template.header) mblk_put(map->shard_template.header);
    for (std::uint32_t i = 0; i < map->total_shards; ++i)
        if (map->roots[i]) mblk_put(map->roots[i]);
    kqvo_free(map->scratch);
    map->~lrbtree();
    kqvo_free(map);
    *map_ref = nullptr;
}

void lrbtree_set_invalidate(lrbtree* map, lrbtree_invalidate_fn fn, void* context) {
    map->shard_template.invalidate = fn;
    map->shard_template.invalidate_context = context;
}

int lrbtree_format(lrbtree* map) {
    map->mutex.acquire();
    lrbtree_shard& t = map->shard_template;
    int rc = mblk_lookup(nullptr, map->owner.blocks, LRB_HEADER_ID, mblk_create);
    mblk* header = nullptr;
    if (rc == 0) rc = mblk_lookup(&header, map->owner.blocks, LRB_HEADER_ID, mblk_find);
    if (rc != 0) {
        kqvo_print("%s: Internal software error - tree: %d\n", KQVO_PRINT_ERROR, lrbtree_name(map),
                   rc);
        t.error = rc;
        map->mutex.release();
        return rc;
    }
    std::uint8_t* h = header->data;
    std::memset(h, 0, MBLK_SIZE);
    h[0] = LRB_KIND_HEADER;
    h[2] = 15;
    lrb_put32(h + LRBH_KEY_WIDTH, t.key_width);
    lrb_header_write(h, LRBH_NEXT_ID_HINT, t.first_id + 1);
    lrb_header_write(h, LRBH_FIRST_ID, t.first_id);
    lrb_header_write(h, LRBH_LAST_ID, t.last_id);
    mblk_mark_changed(header);
    if (t.header) mblk_put(t.header);
    t.header = header;
    t.header_data = h;
    for (std::uint32_t i = 0; i < map->total_shards; ++i) {
        if (map->roots[i]) mblk_put(map->roots[i]);
        map->roots[i] = nullptr;
    }
    map->mutex.release();
    return 0;
}

std::uint32_t lrbtree_shard_of(const lrbtree* map, std::uint64_t lba) {
    if (lba >= LRB_HIDDEN_BASE)
        return map->user_shards +
               static_cast<std::uint32_t>(((lba - LRB_HIDDEN_BASE) & map->mask2) >> map->sh);
    if (lba < map->user_length) return static_cast<std::uint32_t>((lba & map->mask1) >> map->su);
    return 0;
}

std::uint64_t lrbtree_shard_base(const lrbtree* map, std::uint32_t shard) {
    if (shard < map->user_shards) return static_cast<std::uint64_t>(shard) << map->su;
    return LRB_HIDDEN_BASE + (static_cast<std::uint64_t>(shard - map->user_shards) << map->sh);
}

std::uint64_t lrbtree_shard_size(const lrbtree* map, std::uint32_t shard) {
    return shard < map->user_shards ? map->user_shard_size : map->hidden_shard_size;
}

void lrbtree_shard_get(lrbtree* map, std::uint32_t shard, lrbtree_shard* out) {
    *out = map->shard_template;
    out->key_base = lrbtree_shard_base(map, shard);
    out->key_space = lrbtree_shard_size(map, shard);
    out->index_in_map = shard;
    out->root = map->roots[shard];
    out->root_level = out->root ? static_cast<std::int32_t>(lrb_level(out->root)) : -1;
}

void lrbtree_shard_put(lrbtree* map, lrbtree_shard* tree) {
    map->roots[tree->index_in_map] = tree->root;
    if (tree->error != 0 && map->first_error == 0) map->first_error = tree->error;
}

std::uint64_t log_addr_advance(const lrbtree_owner& owner, std::uint64_t address, std::uint64_t n) {
    if (address < 16) return address;
    const lrbtree_log& log = owner.log;
    if (!log.usable || log.packets_per_eb == 0) return address + n;
    const std::uint64_t stride = static_cast<std::uint64_t>(log.packets_per_eb) + 1;
    std::uint64_t eb = (address - 16) / stride;
    const std::uint64_t index = (address - 16) % stride;
    if (eb >= log.eb_count) return LRB_NO_ADDRESS;
    std::uint64_t usable = log.usable(log.context, static_cast<std::uint32_t>(eb));
    if (index + n < usable) return address + n;
    n -= usable > index ? usable - index : 0;
    for (;;) {
        const std::uint32_t next = log.successor(log.context, static_cast<std::uint32_t>(eb));
        if (next == 0xFFFF || next >= log.eb_count) return LRB_NO_ADDRESS;
        eb = next;
        usable = log.usable(log.context, next);
        if (n < usable) return 16 + eb * stride + n;
        n -= usable;
    }
}

std::uint64_t lrbtree_address_age(const lrbtree_owner& owner, std::uint64_t address) {
    const lrbtree_log& log = owner.log;
    const std::uint64_t stride = static_cast<std::uint64_t>(log.packets_per_eb) + 1;
    if (address < 16 || !log.sequence || log.packets_per_eb == 0) return address;
    const std::uint64_t eb = (address - 16) / stride;
    const std::uint64_t index = (address - 16) % stride;
    return log.sequence(log.context, static_cast<std::uint32_t>(eb)) << 24 | (index & 0xFFFFFF);
}

std::int64_t lrbtree_header_get(const lrbtree* map, lrbtree_header_field field) {
    const std::uint8_t* h = map->shard_template.header_data;
    if (!h) return 0;
    if (field == LRBH_KEY_WIDTH) return lrb_get32(h + field);
    return static_cast<std::int64_t>(lrb_header_read(h, field));
}

}  // namespace qvo::driver
