// Transfer and DMA descriptors as they land in a command queue in memory.
#include "driver/bdev/hcq.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver::test {
namespace {

using entry = std::pair<std::uint32_t, std::uint32_t>;  // value, register (window offset)

struct descriptors : ::testing::Test {
    descriptors()
    {
        nd.command_queue = queue.data();
        s.nd = &nd;
    }
    std::vector<entry> written()
    {
        std::vector<entry> out;
        for (unsigned i = 0; i < nd.command_producer; ++i)
            out.emplace_back(queue[2 * i], queue[2 * i + 1] - 0x8000);
        return out;
    }
    std::vector<std::uint32_t> queue = std::vector<std::uint32_t>(2 * 0x20000);
    nand_dev nd;
    hcq_stream s;
};

TEST(transfer_descriptor, page_mode_splits_into_whole_pages_and_a_rest)
{
    struct row {
        std::uint32_t bytes;
        std::vector<std::uint32_t> words;
    };
    const std::uint32_t page = 0x200u << 18 | 1u << 28;
    const row rows[] = {
        {0, {}},
        {4096, {page | 1u << 3}},
        {8192, {page | 2u << 3}},
        {4100, {page | 1u << 3, 1u << 18 | 1u << 28 | 1u << 3}},  // 4 bytes: one 8-byte word
        {512, {64u << 18 | 1u << 28 | 1u << 3}},
        {3 * 4096 + 8, {page | 3u << 3, 1u << 18 | 1u << 28 | 1u << 3}},
    };
    for (const row& r : rows) {
        std::uint32_t out[2] = {};
        unsigned n = hcq_page_mode(hcq_host, r.bytes, out);
        EXPECT_EQ(std::vector<std::uint32_t>(out, out + n), r.words) << r.bytes;
    }
    std::uint32_t out[2];
    hcq_page_mode(hcq_skip, 4096, out);
    EXPECT_EQ(out[0] & 7, 3u);
}

TEST(transfer_descriptor, header_words_carry_the_packet_word_and_opcode)
{
    std::uint32_t a = 0, b = 0;
    hcq_header_words(0x5A, 0x00CCBBBB11223344ull, &a, &b);
    EXPECT_EQ(a, 0x11223344u);
    EXPECT_EQ(b, 0xBBBBCC5Au);
}

TEST_F(descriptors, write_descriptors_carry_the_tag_word_when_the_queue_has_tags)
{
    s.tagged = true;
    s.tag_word = 0x03000007;
    hcq_write_bytes(&s, hcq_fill, 4100);
    auto w = written();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].second, hcq_write_descriptor_reg);
    EXPECT_EQ(w[0].first & 7, 1u);
    EXPECT_EQ(w[1], entry(0x03000007, hcq_write_tag_reg));
    EXPECT_EQ(w[3], entry(0x03000007, hcq_write_tag_reg));
    EXPECT_EQ(s.descriptors, 2u);
}

TEST_F(descriptors, the_last_delivered_descriptor_is_marked_once)
{
    hcq_read_bytes(&s, hcq_skip, 16);
    hcq_read_bytes(&s, hcq_host, 4096);
    hcq_read_bytes(&s, hcq_skip, 8);
    hcq_mark_last(&s);
    hcq_mark_last(&s);
    auto w = written();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].first & hcq_last_descriptor, 0u);
    EXPECT_EQ(w[1].first & hcq_last_descriptor, hcq_last_descriptor);
    EXPECT_EQ(w[2].first & hcq_last_descriptor, 0u);
    EXPECT_EQ(s.last_data, -1);
}

struct sgl_holder {
    explicit sgl_holder(std::vector<std::pair<std::uint64_t, std::uint32_t>> pieces)
    {
        kqvo_sgl_create(&list, static_cast<std::uint32_t>(pieces.size()));
        for (auto& [address, length] : pieces) {
            kqvo_sgl_entries(list)[list->used] = {length, 0, address};
            ++list->used;
            list->total_bytes += length;
        }
    }
    ~sgl_holder() { kqvo_sgl_destroy(list); }
    kqvo_sgl* list = nullptr;
};

TEST_F(descriptors, contiguous_entries_become_one_dma_run_but_not_across_a_4g_boundary)
{
    sgl_holder contiguous({{0x10000, 4096}, {0x11000, 4096}, {0x20000, 4096}});
    EXPECT_EQ(hcq_dma_range(&s, contiguous.list, nullptr, true, 0, 3 * 4096), 0);
    auto w = written();
    ASSERT_EQ(w.size(), 6u);  // two runs of three entries each
    EXPECT_EQ(w[0], entry(8192, hcq_read_dma_length_reg));
    EXPECT_EQ(w[1], entry(0x10000, hcq_read_dma_low_reg));
    EXPECT_EQ(w[3], entry(4096, hcq_read_dma_length_reg));
    EXPECT_EQ(w[4], entry(0x20000, hcq_read_dma_low_reg));

    nd.command_producer = 0;
    sgl_holder straddling({{0xFFFFF000ull, 4096}, {0x100000000ull, 4096}});
    EXPECT_EQ(hcq_dma_range(&s, straddling.list, nullptr, true, 0, 8192), 0);
    w = written();
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[5], entry(1, hcq_read_dma_high_reg));
}

TEST_F(descriptors, a_range_inside_the_list_skips_to_its_start_and_writes_carry_tags)
{
    s.tagged = true;
    s.tag_word = 0x01000009;
    sgl_holder list({{0x40000, 4096}, {0x80000, 4096}});
    EXPECT_EQ(hcq_dma_range(&s, list.list, nullptr, false, 4000, 4200), 0);
    auto w = written();
    ASSERT_EQ(w.size(), 8u);
    EXPECT_EQ(w[0], entry(96, hcq_write_dma_length_reg));
    EXPECT_EQ(w[1], entry(0x01000009, hcq_write_dma_tag_reg));
    EXPECT_EQ(w[2], entry(0x40000 + 4000, hcq_write_dma_low_reg));
    EXPECT_EQ(w[4], entry(104, hcq_write_dma_length_reg));
    EXPECT_EQ(w[6], entry(0x80000, hcq_write_dma_low_reg));
    EXPECT_EQ(s.dma_bytes, 200u);
}

TEST_F(descriptors, a_list_too_short_for_the_range_is_reported)
{
    sgl_holder list({{0x40000, 4096}});
    EXPECT_EQ(hcq_dma_range(&s, list.list, nullptr, true, 0, 8192), -14);
    EXPECT_EQ(s.dma_bytes, 4096u);
}

}  // namespace
}  // namespace qvo::driver::test
