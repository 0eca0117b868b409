// Scatter-gather lists and user copies within the host's own process.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/port/kqvo_io.h"
#include "driver/port/kqvo_sgl.h"
#include "platform/kernel/dma_map.h"

namespace {

alignas(4096) unsigned char buffer[5 * 4096];

TEST(sgl, mapping_splits_at_page_ends) {
    kqvo_sgl* list = nullptr;
    ASSERT_EQ(kqvo_sgl_create(&list, 4), 0);
    ASSERT_EQ(kqvo_sgl_map_bytes_gen(list, buffer + 100, 8192), 0);
    ASSERT_EQ(list->used, 3u);
    EXPECT_EQ(kqvo_sgl_entries(list)[0].length, 3996u);
    EXPECT_EQ(kqvo_sgl_entries(list)[1].length, 4096u);
    EXPECT_EQ(kqvo_sgl_entries(list)[2].length, 100u);
    EXPECT_EQ(kqvo_sgl_entries(list)[0].physical, reinterpret_cast<std::uintptr_t>(buffer + 100));
    EXPECT_EQ(list->total_bytes, 8192u);
    // Two more pages do not fit four entries.
    EXPECT_EQ(kqvo_sgl_map_bytes_gen(list, buffer + 4096, 8192), -12);
    kqvo_sgl_destroy(list);
}

// What a list describes is mapped for the card until the list is reset or
// destroyed.
TEST(sgl, entries_are_mapped_for_the_card_until_the_list_lets_them_go) {
    const auto at = reinterpret_cast<std::uintptr_t>(buffer + 3 * 4096);
    for (bool destroy : {false, true}) {
        kqvo_sgl* list = nullptr;
        ASSERT_EQ(kqvo_sgl_create(&list, 4), 0);
        ASSERT_FALSE(qvo::kernel::dma_mapped(at, 4096));
        ASSERT_EQ(kqvo_sgl_map_bytes_gen(list, buffer + 3 * 4096, 4096), 0);
        EXPECT_TRUE(qvo::kernel::dma_mapped(at, 4096));
        if (destroy) {
            kqvo_sgl_destroy(list);
        } else {
            kqvo_sgl_reset(list);
            EXPECT_FALSE(qvo::kernel::dma_mapped(at, 4096));
            kqvo_sgl_destroy(list);
        }
        EXPECT_FALSE(qvo::kernel::dma_mapped(at, 4096));
    }
}

TEST(sgl, null_page_is_never_described) {
    kqvo_sgl* list = nullptr;
    ASSERT_EQ(kqvo_sgl_create(&list, 4), 0);
    EXPECT_EQ(kqvo_sgl_map_bytes_gen(list, nullptr, 512), -14);
    EXPECT_EQ(list->used, 0u);
    kqvo_sgl_destroy(list);
}

TEST(sgl, window_over_the_list) {
    kqvo_sgl* list = nullptr;
    ASSERT_EQ(kqvo_sgl_create(&list, 8), 0);
    ASSERT_EQ(kqvo_sgl_map_bytes_gen(list, buffer + 100, 8192), 0);  // 3996, 4096, 100
    kqvo_sgl_map map;
    ASSERT_EQ(kqvo_sgl_map_window(list, &map, 4000, 4100), 0);
    EXPECT_EQ(map.count, 2u);
    EXPECT_EQ(map.first, &kqvo_sgl_entries(list)[1]);
    EXPECT_EQ(map.first_skip, 4u);
    EXPECT_EQ(map.last, &kqvo_sgl_entries(list)[2]);
    EXPECT_EQ(map.last_trunc, 92u);
    EXPECT_EQ(map.size, 4100u);
    // A window past the list's end maps what there is.
    ASSERT_EQ(kqvo_sgl_map_window(list, &map, 8000, 1000), 0);
    EXPECT_EQ(map.size, 192u);
    kqvo_sgl_destroy(list);
}

TEST(user_copy, bad_addresses_fail_without_harm) {
    char source[16] = "abcdefghijklmno";
    char target[16] = {};
    EXPECT_EQ(kqvo_copy_from_user(target, source, sizeof source), 0u);
    EXPECT_STREQ(target, source);
    EXPECT_EQ(kqvo_copy_from_user(target, reinterpret_cast<void*>(0x10), 16), 16u);
    EXPECT_EQ(kqvo_copy_to_user(reinterpret_cast<void*>(0x10), source, 16), 16u);
    EXPECT_EQ(kqvo_copy_to_user(target, source, 0), 0u);
}

}  // namespace

namespace {

TEST(sgl, mapping_a_descriptor_list) {
    const qvo::kernel::mdl memory = qvo::kernel::mdl_describe(buffer + 4000, 5000);
    ASSERT_EQ(memory.pfns.size(), 3u);
    kqvo_sgl* list = nullptr;
    ASSERT_EQ(kqvo_sgl_create(&list, 3), 0);
    ASSERT_EQ(kqvo_sgl_map_mdl(list, &memory, 5000), 0);
    ASSERT_EQ(list->used, 3u);
    EXPECT_EQ(kqvo_sgl_entries(list)[0].length, 96u);
    EXPECT_EQ(kqvo_sgl_entries(list)[0].physical, reinterpret_cast<std::uintptr_t>(buffer + 4000));
    EXPECT_EQ(kqvo_sgl_entries(list)[1].length, 4096u);
    EXPECT_EQ(kqvo_sgl_entries(list)[2].length, 808u);
    EXPECT_EQ(kqvo_sgl_entries(list)[2].physical, reinterpret_cast<std::uintptr_t>(buffer + 8192));
    kqvo_sgl_reset(list);
    EXPECT_EQ(kqvo_sgl_map_mdl(list, &memory, 9000), -22);  // more than the descriptor holds
    kqvo_sgl_destroy(list);
}

}  // namespace
