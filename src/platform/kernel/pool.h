// Pool memory of the kernel stand-in: tagged allocations with per-tag counts,
// lookaside lists, and injectable allocation failure for tests.
//
// A tag is four characters, written as the platform writes them ("mal4" reads
// as the bytes 'm','a','l','4' in memory). Every block is counted under its
// tag until it is freed, so tests can prove that a component gave back all it
// took. Blocks of 4096 bytes or more are page-aligned; smaller ones are
// 16-byte aligned. Memory is not zeroed.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qvo::kernel {

// "mal4" -> the tag value whose little-endian bytes spell the text.
constexpr std::uint32_t pool_tag(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

// A block of `bytes` (0 is taken as 1) under `tag`; nullptr when memory is
// short or a test made this allocation fail.
void* pool_alloc(std::size_t bytes, std::uint32_t tag);
// A zeroed block. Large blocks (1 MiB and more) are fresh anonymous memory
// that costs nothing until touched.
void* pool_alloc_zeroed(std::size_t bytes, std::uint32_t tag);
// Frees a block from pool_alloc; nullptr is ignored. A pointer that is not a
// live pool block ends the process: a double free is a driver bug.
void pool_free(void* block);
// The size a live block was allocated with; 0 for an unknown pointer.
std::size_t pool_block_size(const void* block);

struct pool_tag_usage {
    std::uint64_t blocks = 0;  // live blocks
    std::uint64_t bytes = 0;   // live bytes
};
pool_tag_usage pool_usage(std::uint32_t tag);
// Live blocks over every tag.
std::uint64_t pool_live_blocks();

// Test hook: after `successes` more allocations under `tag` (0: any tag)
// succeed, the next `failures` allocations fail (failures < 0: all of them).
// Off by default; pool_fail_clear_for_test turns it off.
void pool_fail_after_for_test(std::uint32_t tag, long successes, long failures);
void pool_fail_clear_for_test();

// A lookaside list: fixed-size blocks under one tag, recycled through a small
// free list so hot paths do not reach the allocator each time.
class lookaside_list {
public:
    lookaside_list(std::size_t object_size, std::uint32_t tag, std::size_t depth = 64);
    ~lookaside_list();
    lookaside_list(const lookaside_list&) = delete;
    lookaside_list& operator=(const lookaside_list&) = delete;

    void* alloc();  // nullptr when memory is short
    void free(void* object);
    std::size_t object_size() const { return object_size_; }

private:
    const std::size_t object_size_;
    const std::uint32_t tag_;
    const std::size_t depth_;
    std::mutex mutex_;
    std::vector<void*> free_;  // protected by mutex_
};

}  // namespace qvo::kernel
