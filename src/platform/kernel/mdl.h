// Memory descriptor lists: a buffer described as the physical pages that
// hold it (identity mapping: a page frame is the page's address / 4096), as
// the disk stack hands buffers to a driver.
//
// Thread safety: an MDL is owned by one request at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvo::kernel {

struct mdl {
    std::uintptr_t start_va = 0;     // page-aligned start of the first page
    std::uint32_t byte_offset = 0;   // offset of the buffer in its first page
    std::uint32_t byte_count = 0;    // bytes described
    std::vector<std::uint64_t> pfns;  // one frame number per page touched
};

// Describes `length` bytes at `buffer`.
mdl mdl_describe(const void* buffer, std::uint32_t length);

}  // namespace qvo::kernel
