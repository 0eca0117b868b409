// The DMA mapping record: which host pages a card may reach.
#include "platform/kernel/dma_map.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qvo::kernel {
namespace {

alignas(4096) unsigned char memory[4 * 4096];

std::uint64_t bus(std::size_t offset) {
    return reinterpret_cast<std::uintptr_t>(memory) + offset;
}

// Pages are counted: a page two buffers share stays mapped until both are
// unmapped; a range is mapped only when every page it touches is.
TEST(dma_map, pages_stay_mapped_until_every_mapping_of_them_is_gone) {
    const std::uint64_t a = dma_map(memory + 100, 5000);  // pages 0 and 1
    EXPECT_EQ(a, bus(100));
    const std::uint64_t b = dma_map(memory + 4096 + 10, 4096);  // pages 1 and 2
    EXPECT_TRUE(dma_mapped(bus(0), 3 * 4096));
    EXPECT_FALSE(dma_mapped(bus(0), 3 * 4096 + 1));  // page 3 was never mapped
    dma_unmap(a, 5000);
    EXPECT_FALSE(dma_mapped(bus(0), 1));
    EXPECT_TRUE(dma_mapped(bus(4096), 2 * 4096));
    dma_unmap(b, 4096);
    EXPECT_FALSE(dma_mapped(bus(4096), 1));
    dma_unmap(b, 4096);  // not mapped: nothing changes
    EXPECT_FALSE(dma_mapped(bus(4096), 1));
}

TEST(dma_map, empty_and_wrapping_ranges) {
    EXPECT_TRUE(dma_mapped(bus(0), 0));  // nothing to reach
    EXPECT_FALSE(dma_mapped(~std::uint64_t{0} - 10, 100));
    dma_map(memory, 0);
    EXPECT_FALSE(dma_mapped(bus(0), 1));
}

}  // namespace
}  // namespace qvo::kernel
