#include "driver/ftl/vbmap.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "driver/ftl/mblk_table.h"
#include "driver/ftl/vbm_table.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {
namespace {

const char* name_of(const vbmap* map) {
    return map->name ? map->name : "zdv??";
}

std::uint64_t leaf_of(const vbmap* map, std::uint32_t eb, std::uint32_t i) {
    return static_cast<std::uint64_t>(eb) * map->nb + i;
}

void recount(vbmap* map, std::uint32_t eb) {
    std::uint32_t valid = 0;
    for (std::uint32_t i = 0; i < map->nb; ++i)
        if (const std::uint32_t* leaf = vbm_leaf(map->bits, leaf_of(map, eb, i)))
            for (std::uint64_t w = 0; w < VBM_LEAF_WORDS; ++w)
                valid += static_cast<std::uint32_t>(std::popcount(leaf[w]));
    map->counts[eb].valid = valid;
    if (valid > map->counts[eb].peak) map->counts[eb].peak = valid;
}

bool in_block(const vbmap* map, std::uint32_t eb, std::uint32_t index, std::uint32_t count) {
    return eb < map->eb_count && static_cast<std::uint64_t>(index) + count <= map->stride;
}

}  // namespace

int vbmap_geometry(vbmap* map, mblk_table* blocks, vbmap_counts* counts, std::uint32_t eb_count,
                   std::uint32_t packet_slots, std::uint32_t sector_size, const char* name) {
    map->nb = static_cast<std::uint32_t>((packet_slots + VBM_LEAF_BITS - 1) / VBM_LEAF_BITS);
    map->stride = static_cast<std::uint64_t>(map->nb) * VBM_LEAF_BITS;
    map->sector_size = sector_size;
    map->record_sectors = (map->nb * MBLK_SIZE + sector_size - 1) / sector_size + 2;
    map->eb_count = eb_count;
    map->blocks = blocks;
    map->counts = counts;
    map->name = name;
    if (blocks->reserved_pool)
        return mblk_table_reserve(blocks, static_cast<std::uint64_t>(map->nb) * eb_count);
    return 0;
}

int vbmap_init(vbmap* map) {
    int rc = vbmap_zero_all(map);
    if (rc == 0 && !map->bits)
        rc = vbm_table_create(&map->bits, static_cast<std::uint64_t>(map->eb_count) * map->stride,
                              map->blocks, VBMAP_ID_BASE);
    if (rc != 0)
        kqvo_print("%s: Unable to init structure (vbmap, %d)\n", KQVO_PRINT_ERROR, name_of(map),
                   rc);
    return rc;
}

void vbmap_destroy(vbmap* map) {
    vbm_table_destroy(&map->bits);
}

int vbmap_zero_all(vbmap* map) {
    for (std::uint32_t eb = 0; eb < map->eb_count; ++eb) {
        const int rc = vbmap_zero_leb(map, eb);
        if (rc != 0) return rc;
    }
    return 0;
}

int vbmap_zero_leb(vbmap* map, std::uint32_t eb) {
    map->counts[eb].valid = 0;
    map->counts[eb].peak = 0;
    for (std::uint32_t i = 0; i < map->nb; ++i) {
        mblk* block = nullptr;
        const int rc =
            mblk_lookup(&block, map->blocks, VBMAP_ID_BASE + leaf_of(map, eb, i), mblk_find);
        if (rc == -ENOENT) continue;
        if (rc != 0) return rc;
        mblk_pin(block);
        std::memset(block->data, 0, MBLK_SIZE);
        mblk_mark_changed(block);
        mblk_unpin(block);
        mblk_put(block);
    }
    return 0;
}

int vbmap_load_leb(vbmap* map, std::uint32_t eb, const std::uint8_t* record) {
    const std::uint64_t first_word = leaf_of(map, eb, 0) * VBM_LEAF_WORDS;
    const int rc =
        vbm_leaves_populate(map->bits, first_word, first_word + map->nb * VBM_LEAF_WORDS - 1);
    if (rc != 0) return rc;
    for (std::uint32_t i = 0; i < map->nb; ++i)
        std::memcpy(vbm_leaf(map->bits, leaf_of(map, eb, i)),
                    record + map->sector_size + i * MBLK_SIZE, MBLK_SIZE);
    recount(map, eb);
    return 0;
}

int vbmap_adopt_loaded(vbmap* map) {
    for (std::uint32_t eb = 0; eb < map->eb_count; ++eb) {
        for (std::uint32_t i = 0; i < map->nb; ++i) {
            const std::uint64_t leaf = leaf_of(map, eb, i);
            if (vbm_leaf(map->bits, leaf)) continue;
            const int found = mblk_lookup(nullptr, map->blocks, VBMAP_ID_BASE + leaf, mblk_find);
            if (found == -ENOENT) continue;
            if (found != 0) return found;
            const int rc = vbm_leaves_populate(map->bits, leaf * VBM_LEAF_WORDS,
                                               (leaf + 1) * VBM_LEAF_WORDS - 1);
            if (rc != 0) return rc;
        }
        recount(map, eb);
    }
    return 0;
}

int vbmap_map_leb_dma(vbmap* map, std::uint32_t eb, kqvo_sgl* list) {
    for (std::uint32_t i = 0; i < map->nb; ++i) {
        const std::uint32_t* leaf = vbm_leaf(map->bits, leaf_of(map, eb, i));
        const int rc = leaf ? kqvo_sgl_map_bytes_gen(list, leaf, MBLK_SIZE) : -ENOENT;
        if (rc != 0) {
            kqvo_print("%s: unable to map bitmap data block %d for DMA (%d).\n", KQVO_PRINT_ERROR,
                       name_of(map), static_cast<int>(i), rc);
            return rc;
        }
    }
    return 0;
}

int vbmap_set(vbmap* map, std::uint32_t eb, std::uint32_t index, std::uint32_t count) {
    if (!in_block(map, eb, index, count)) return -EINVAL;
    const int rc = vbm_set_range(map->bits, eb * map->stride + index, count);
    if (rc != 0) return rc;
    const std::uint32_t valid = map->counts[eb].valid.fetch_add(count) + count;
    std::uint32_t peak = map->counts[eb].peak.load();
    while (valid > peak && !map->counts[eb].peak.compare_exchange_weak(peak, valid)) {
    }
    return 0;
}

int vbmap_clear(vbmap* map, std::uint32_t eb, std::uint32_t index, std::uint32_t count) {
    if (!in_block(map, eb, index, count)) return -EINVAL;
    vbm_clear_range(map->bits, eb * map->stride + index, count);
    map->counts[eb].valid.fetch_sub(count);
    return 0;
}

int vbmap_apply_extents(vbmap* map, const vbmap_extent* extents, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const int rc = vbmap_set(map, extents[i].eb, extents[i].index, extents[i].length);
        if (rc != 0) return rc;
    }
    return 0;
}

bool vbmap_test(const vbmap* map, std::uint32_t eb, std::uint32_t index) {
    return eb < map->eb_count && index < map->stride &&
           vbm_test(map->bits, eb * map->stride + index);
}

}  // namespace qvo::driver
