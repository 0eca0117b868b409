#include "driver/ftl/vbm_table.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <new>

#include "driver/ftl/mblk_table.h"
#include "driver/port/kqvo_mem.h"

namespace qvo::driver {
namespace {

std::uint32_t* leaf_of_bit(const vbm_table* table, std::uint64_t bit) {
    return tlt_leaf(&table->dir, bit / VBM_LEAF_BITS);
}

// Bits [from, from + n) of a 32-bit word, 0 < n, from + n <= 32.
std::uint32_t word_mask(std::uint32_t from, std::uint32_t n) {
    const std::uint32_t low = n == 32 ? ~0u : ((1u << n) - 1);
    return low << from;
}

int populate_leaf(vbm_table* table, std::uint64_t leaf) {
    std::uint32_t** ref = tlt_leaf_ref(&table->dir, leaf);
    if (!ref) return -ENOSPC;  // outside the grown directory
    if (*ref) return 0;
    mblk* block = nullptr;
    const int rc =
        mblk_lookup(&block, table->owner, table->leaf_id_base + leaf, mblk_find_or_create);
    if (rc != 0) return rc;
    *ref = reinterpret_cast<std::uint32_t*>(block->data);
    ++table->dir.leaf_count;
    return 0;
}

int release_leaf(vbm_table* table, std::uint64_t leaf) {
    std::uint32_t** ref = tlt_leaf_ref(&table->dir, leaf);
    if (!ref || !*ref) return 0;
    mblk* block = nullptr;
    const int rc = mblk_lookup(&block, table->owner, table->leaf_id_base + leaf, mblk_find);
    if (rc == -ENOENT) return 0;
    if (rc != 0) return rc;
    *ref = nullptr;
    --table->dir.leaf_count;
    mblk_put(block);                        // this lookup
    mblk_put_release(table->owner, block);  // the leaf's use reference
    return 0;
}

// Applies set (or clear) to [bit, bit + n) inside one leaf.
void change_in_leaf(std::uint32_t* leaf, std::uint64_t bit, std::uint64_t n, bool set) {
    std::uint64_t word = (bit % VBM_LEAF_BITS) >> 5;
    std::uint32_t from = bit & 31;
    while (n > 0) {
        const std::uint32_t take = static_cast<std::uint32_t>(n < 32u - from ? n : 32u - from);
        // Whole-word atomics: the groomer tests bits of a block while
        // completions clear others in the same word.
        const std::uint32_t mask = take == 32 ? ~0u : word_mask(from, take);
        std::atomic_ref<std::uint32_t> w(leaf[word]);
        if (set)
            w.fetch_or(mask, std::memory_order_relaxed);
        else
            w.fetch_and(~mask, std::memory_order_relaxed);
        n -= take;
        from = 0;
        ++word;
    }
}

}  // namespace

int vbm_table_create(vbm_table** out_table, std::uint64_t bits, mblk_table* owner,
                     std::uint64_t leaf_id_base) {
    *out_table = nullptr;
    void* memory = kqvo_zalloc_tagged(sizeof(vbm_table), KQVO_TAG_SMALL);
    if (!memory) return -ENOMEM;
    auto* table = new (memory) vbm_table{};
    tlt_init(&table->dir, bits / 32 + 1);
    table->leaf_id_base = leaf_id_base;
    table->owner = owner;
    const int rc = tlt_grow(&table->dir, table->dir.capacity);
    if (rc != 0) {
        vbm_table_destroy(&table);
        return rc;
    }
    *out_table = table;
    return 0;
}

void vbm_table_destroy(vbm_table** table_ref) {
    vbm_table* table = *table_ref;
    if (!table) return;
    const std::uint64_t leaves = (table->dir.capacity + VBM_LEAF_WORDS - 1) / VBM_LEAF_WORDS;
    for (std::uint64_t leaf = 0; leaf < leaves && table->dir.leaf_count; ++leaf)
        release_leaf(table, leaf);
    tlt_free(&table->dir, nullptr, nullptr);
    table->~vbm_table();
    kqvo_free(table);
    *table_ref = nullptr;
}

int vbm_set_range(vbm_table* table, std::uint64_t first_bit, std::uint32_t count) {
    std::uint64_t bit = first_bit;
    std::uint64_t left = count;
    while (left > 0) {
        const std::uint64_t in_leaf = VBM_LEAF_BITS - (bit % VBM_LEAF_BITS);
        const std::uint64_t step = left < in_leaf ? left : in_leaf;
        std::uint32_t* leaf = leaf_of_bit(table, bit);
        if (!leaf) {
            const int rc = populate_leaf(table, bit / VBM_LEAF_BITS);
            if (rc != 0) return rc == -ENOSPC ? -EINVAL : rc;
            leaf = leaf_of_bit(table, bit);
        }
        change_in_leaf(leaf, bit, step, true);
        bit += step;
        left -= step;
    }
    return 0;
}

int vbm_clear_range(vbm_table* table, std::uint64_t first_bit, std::uint32_t count) {
    std::uint64_t bit = first_bit;
    std::uint64_t left = count;
    while (left > 0) {
        const std::uint64_t in_leaf = VBM_LEAF_BITS - (bit % VBM_LEAF_BITS);
        const std::uint64_t step = left < in_leaf ? left : in_leaf;
        if (std::uint32_t* leaf = leaf_of_bit(table, bit)) change_in_leaf(leaf, bit, step, false);
        bit += step;
        left -= step;
    }
    return 0;
}

std::uint64_t vbm_find_set(const vbm_table* table, std::uint64_t first_bit, std::uint64_t count) {
    std::uint64_t bit = first_bit;
    const std::uint64_t end = first_bit + count;
    while (bit < end) {
        const std::uint64_t leaf_end = (bit / VBM_LEAF_BITS + 1) * VBM_LEAF_BITS;
        const std::uint64_t stop = end < leaf_end ? end : leaf_end;
        const std::uint32_t* leaf = leaf_of_bit(table, bit);
        if (!leaf) {
            bit = stop;
            continue;
        }
        while (bit < stop) {
            const std::uint32_t word = leaf[(bit % VBM_LEAF_BITS) >> 5] >> (bit & 31);
            const std::uint64_t in_word = 32 - (bit & 31);
            if (word != 0) {
                const std::uint64_t found =
                    bit + static_cast<std::uint64_t>(std::countr_zero(word));
                return found < end ? found - first_bit : count;
            }
            bit += in_word;
        }
    }
    return count;
}

std::uint64_t vbm_set_run_length(const vbm_table* table, std::uint64_t first_bit,
                                 std::uint64_t count) {
    std::uint64_t bit = first_bit;
    const std::uint64_t end = first_bit + count;
    while (bit < end) {
        const std::uint32_t* leaf = leaf_of_bit(table, bit);
        if (!leaf) break;
        const std::uint32_t word = leaf[(bit % VBM_LEAF_BITS) >> 5] >> (bit & 31);
        const std::uint64_t in_word = 32 - (bit & 31);
        const std::uint64_t ones = static_cast<std::uint64_t>(std::countr_one(word));
        if (ones < in_word) {
            bit += ones;
            break;
        }
        bit += in_word;
    }
    const std::uint64_t run = bit - first_bit;
    return run < count ? run : count;
}

bool vbm_test(const vbm_table* table, std::uint64_t bit) {
    const std::uint32_t* leaf = leaf_of_bit(table, bit);
    if (!leaf) return false;
    const std::uint32_t w = std::atomic_ref<std::uint32_t>(
                                const_cast<std::uint32_t&>(leaf[(bit % VBM_LEAF_BITS) >> 5]))
                                .load(std::memory_order_relaxed);
    return (w >> (bit & 31)) & 1u;
}

int vbm_leaves_populate(vbm_table* table, std::uint64_t first_word, std::uint64_t last_word) {
    const std::uint64_t first = (first_word + VBM_LEAF_WORDS - 1) / VBM_LEAF_WORDS;
    const std::uint64_t end = (last_word + 1) / VBM_LEAF_WORDS;
    for (std::uint64_t leaf = first; leaf < end; ++leaf) {
        const int rc = populate_leaf(table, leaf);
        if (rc != 0) return rc;
    }
    return 0;
}

int vbm_leaves_release(vbm_table* table, std::uint64_t first_word, std::uint64_t last_word) {
    const std::uint64_t first = (first_word + VBM_LEAF_WORDS - 1) / VBM_LEAF_WORDS;
    const std::uint64_t end = (last_word + 1) / VBM_LEAF_WORDS;
    for (std::uint64_t leaf = first; leaf < end; ++leaf) {
        const int rc = release_leaf(table, leaf);
        if (rc != 0) return rc;
    }
    return 0;
}

std::uint32_t vbm_leaf_count(const vbm_table* table) {
    return table->dir.leaf_count;
}

std::uint32_t* vbm_leaf(const vbm_table* table, std::uint64_t leaf) {
    return tlt_leaf(&table->dir, leaf);
}

}  // namespace qvo::driver
