#include "driver/port/kqvo_sgl.h"

#include <cerrno>

#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_print.h"
#include "platform/kernel/dma_map.h"

std::atomic<std::uint32_t> kqvo_sgl_lookups_bad{0};
std::atomic<std::uint32_t> kqvo_sgl_lookups_good{0};

int kqvo_sgl_create(kqvo_sgl** out_list, std::uint32_t entries) {
    // Only the header is set: entries are written as they are added, so a
    // list costs no resident memory until it describes something.
    auto* list = static_cast<kqvo_sgl*>(
        kqvo_malloc_tagged((std::size_t{entries} + 1) * sizeof(kqvo_sgl_entry), KQVO_TAG_LARGE));
    *out_list = list;
    if (!list) return -ENOMEM;
    *list = kqvo_sgl{};
    list->max_entries = entries;
    return 0;
}

void kqvo_sgl_destroy(kqvo_sgl* list) {
    if (list) kqvo_sgl_reset(list);
    kqvo_free(list);
}

void kqvo_sgl_reset(kqvo_sgl* list) {
    kqvo_sgl_entry* entries = kqvo_sgl_entries(list);
    for (std::uint32_t i = 0; i < list->used; ++i) qvo::kernel::dma_unmap(entries[i].physical, entries[i].length);
    list->used = 0;
    list->added = 0;
    list->total_bytes = 0;
}

int kqvo_sgl_map_bytes_gen(kqvo_sgl* list, const void* virtual_address, std::uint32_t length) {
    auto address = reinterpret_cast<std::uintptr_t>(virtual_address);
    while (length) {
        const std::uint32_t in_page =
            static_cast<std::uint32_t>(KQVO_PAGE_SIZE - (address & (KQVO_PAGE_SIZE - 1)));
        const std::uint32_t piece = length < in_page ? length : in_page;
        if (address < KQVO_PAGE_SIZE) {
            kqvo_sgl_lookups_bad.fetch_add(1, std::memory_order_relaxed);
            kqvo_print("tarvex: assertion failed %s:%d:%s: %s", 3, "kscatter", 219,
                       "kqvo_sgl_map_bytes_gen", "phys_page != NULL");
            if (make_assert_nonfatal)
                kqvo_print("ASSERT STATISTICS: %d bad, %d good\n", 0,
                           static_cast<int>(kqvo_sgl_lookups_bad.load()),
                           static_cast<int>(kqvo_sgl_lookups_good.load()));
            return -EFAULT;
        }
        kqvo_sgl_lookups_good.fetch_add(1, std::memory_order_relaxed);
        if (list->used == list->max_entries) return -ENOMEM;
        kqvo_sgl_entry& e = kqvo_sgl_entries(list)[list->used++];
        e.length = piece;
        e.unused = 0;
        e.physical = qvo::kernel::dma_map(reinterpret_cast<const void*>(address), piece);
        ++list->added;
        list->total_bytes += piece;
        address += piece;
        length -= piece;
    }
    return 0;
}

int kqvo_sgl_map_mdl(kqvo_sgl* list, const qvo::kernel::mdl* memory, std::uint32_t length) {
    std::uint32_t offset = memory->byte_offset;
    for (std::size_t page = 0; length; ++page) {
        if (page >= memory->pfns.size()) return -EINVAL;
        const std::uint32_t in_page = static_cast<std::uint32_t>(KQVO_PAGE_SIZE) - offset;
        const std::uint32_t piece = length < in_page ? length : in_page;
        if (list->used == list->max_entries) return -ENOMEM;
        kqvo_sgl_entry& e = kqvo_sgl_entries(list)[list->used++];
        e.length = piece;
        e.unused = 0;
        e.physical = qvo::kernel::dma_map(
            reinterpret_cast<const void*>(static_cast<std::uintptr_t>(memory->pfns[page] * KQVO_PAGE_SIZE + offset)),
            piece);
        ++list->added;
        list->total_bytes += piece;
        length -= piece;
        offset = 0;
    }
    return 0;
}

int kqvo_sgl_map_window(kqvo_sgl* list, kqvo_sgl_map* map, std::uint32_t offset, std::uint32_t size) {
    *map = {};
    map->offset = offset;
    kqvo_sgl_entry* entries = kqvo_sgl_entries(list);
    std::uint32_t i = 0, start = 0;
    while (i < list->used && start + entries[i].length <= offset) start += entries[i++].length;
    if (i == list->used) return 0;
    map->first = &entries[i];
    map->first_skip = offset - start;
    std::uint32_t covered = 0;
    std::uint32_t available = entries[i].length - map->first_skip;
    for (;;) {
        ++map->count;
        map->last = &entries[i];
        if (covered + available >= size) {
            map->last_trunc = covered + available - size;
            covered = size;
            break;
        }
        covered += available;
        if (++i == list->used) break;
        available = entries[i].length;
    }
    map->size = covered;
    return 0;
}

void kqvo_sgl_dump(kqvo_sgl* list, const kqvo_sgl_map* map, const char* name, bool) {
    kqvo_print("%s sglist %p num %u max %u size %u\n", 0, name, static_cast<void*>(list), list->used,
               list->max_entries, list->total_bytes);
    if (map)
        kqvo_print("%s map %p offset %u size %u count %u\n", 0, name, static_cast<const void*>(map), map->offset,
                   map->size, map->count);
    kqvo_sgl_entry* entries = kqvo_sgl_entries(list);
    for (std::uint32_t i = 0; i < list->used; ++i) {
        kqvo_print("%s        mvec %d: size: %d paddr: %p\n", 0, name, static_cast<int>(i),
                   static_cast<int>(entries[i].length),
                   reinterpret_cast<void*>(static_cast<std::uintptr_t>(entries[i].physical)));
        if (map && &entries[i] == map->first) kqvo_print("%s        map first skip %u\n", 0, name, map->first_skip);
        if (map && &entries[i] == map->last) kqvo_print("%s        map last trunc %u\n", 0, name, map->last_trunc);
    }
}
