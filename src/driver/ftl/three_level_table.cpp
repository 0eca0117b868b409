#include "driver/ftl/three_level_table.h"

#include "driver/port/kqvo_mem.h"

#include <cerrno>
#include "driver/port/kqvo_zero_page.h"

namespace qvo::driver {

void tlt_init(three_level_table* table, std::uint64_t capacity) {
    *table = three_level_table{};
    table->capacity = capacity;
    table->top_size = static_cast<std::uint32_t>((capacity >> TLT_TOP_SHIFT) * 8 + 8);
}

int tlt_grow(three_level_table* table, std::uint64_t slots) {
    if (slots > table->capacity) return -ENOSPC;
    if (!table->top) {
        table->top =
            static_cast<std::uint32_t***>(kqvo_zalloc_tagged(table->top_size, KQVO_TAG_SMALL));
        if (!table->top) return -ENOMEM;
    }
    if (slots == 0) return 0;
    const std::uint64_t last_top = (slots - 1) >> TLT_TOP_SHIFT;
    for (std::uint64_t t = 0; t <= last_top; ++t) {
        if (table->top[t]) continue;
        table->top[t] = static_cast<std::uint32_t**>(kqvo_zero_page_alloc());
        if (!table->top[t]) {
            const std::uint64_t reached = t << TLT_TOP_SHIFT;
            if (reached > table->grown) table->grown = reached;
            return -ENOMEM;
        }
    }
    if (slots > table->grown) table->grown = slots;
    return 0;
}

std::uint32_t** tlt_leaf_ref(const three_level_table* table, std::uint64_t leaf) {
    if (!table->top) return nullptr;
    const std::uint64_t slot = leaf << TLT_LEAF_SHIFT;
    if (slot >= table->capacity) return nullptr;
    std::uint32_t** middle = table->top[slot >> TLT_TOP_SHIFT];
    if (!middle) return nullptr;
    return &middle[leaf & (TLT_MIDDLE_SLOTS - 1)];
}

void tlt_free(three_level_table* table,
              void (*release_leaf)(void* context, std::uint64_t leaf, std::uint32_t* page),
              void* context) {
    if (table->top) {
        const std::uint64_t tops = table->top_size / 8;
        for (std::uint64_t t = 0; t < tops; ++t) {
            std::uint32_t** middle = table->top[t];
            if (!middle) continue;
            for (std::uint32_t m = 0; m < TLT_MIDDLE_SLOTS; ++m) {
                if (!middle[m]) continue;
                if (release_leaf) release_leaf(context, t * TLT_MIDDLE_SLOTS + m, middle[m]);
                middle[m] = nullptr;
            }
            kqvo_zero_page_release(middle);
        }
        kqvo_free(table->top);
    }
    const std::uint64_t capacity = table->capacity;
    tlt_init(table, capacity);
}

}  // namespace qvo::driver
