// Pool memory: a table of live blocks keyed by address, so frees are checked
// and per-tag counts stay exact.
#include "platform/kernel/pool.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <unordered_map>

namespace qvo::kernel {
namespace {

struct block_info {
    std::size_t bytes;
    std::uint32_t tag;
    bool mapped;  // anonymous mapping rather than heap
};

constexpr std::size_t mapped_threshold = std::size_t{1} << 20;

struct pool_state {
    std::mutex mutex;
    std::unordered_map<const void*, block_info> blocks;
    std::map<std::uint32_t, pool_tag_usage> usage;
    // Failure injection.
    bool fail_armed = false;
    std::uint32_t fail_tag = 0;
    long fail_successes = 0;
    long fail_failures = 0;
};

pool_state& state() {
    static pool_state* s = new pool_state;  // never destroyed: used by late destructors
    return *s;
}

// REQUIRES: state().mutex held.
bool injected_failure(pool_state& s, std::uint32_t tag) {
    if (!s.fail_armed || (s.fail_tag != 0 && s.fail_tag != tag)) return false;
    if (s.fail_successes > 0) {
        --s.fail_successes;
        return false;
    }
    if (s.fail_failures == 0) return false;
    if (s.fail_failures > 0) --s.fail_failures;
    return true;
}

}  // namespace

namespace {

void* allocate(std::size_t bytes, std::uint32_t tag, bool zeroed) {
    if (bytes == 0) bytes = 1;
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (injected_failure(s, tag)) return nullptr;
    }
    void* block = nullptr;
    const bool mapped = bytes >= mapped_threshold;
    if (mapped) {
        block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return nullptr;
    } else {
        const std::size_t align = bytes >= 4096 ? 4096 : 16;
        if (posix_memalign(&block, align, bytes) != 0) return nullptr;
        if (zeroed) std::memset(block, 0, bytes);
    }
    std::lock_guard lock(s.mutex);
    s.blocks[block] = {bytes, tag, mapped};
    auto& u = s.usage[tag];
    ++u.blocks;
    u.bytes += bytes;
    return block;
}

}  // namespace

void* pool_alloc(std::size_t bytes, std::uint32_t tag) { return allocate(bytes, tag, false); }
void* pool_alloc_zeroed(std::size_t bytes, std::uint32_t tag) { return allocate(bytes, tag, true); }

void pool_free(void* block) {
    if (!block) return;
    auto& s = state();
    block_info info{};
    {
        std::lock_guard lock(s.mutex);
        auto it = s.blocks.find(block);
        if (it == s.blocks.end()) {
            std::fprintf(stderr, "pool_free: %p is not a live pool block\n", block);
            std::abort();
        }
        auto& u = s.usage[it->second.tag];
        --u.blocks;
        u.bytes -= it->second.bytes;
        info = it->second;
        s.blocks.erase(it);
    }
    if (info.mapped)
        munmap(block, info.bytes);
    else
        std::free(block);
}

std::size_t pool_block_size(const void* block) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.blocks.find(block);
    return it == s.blocks.end() ? 0 : it->second.bytes;
}

pool_tag_usage pool_usage(std::uint32_t tag) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.usage.find(tag);
    return it == s.usage.end() ? pool_tag_usage{} : it->second;
}

std::uint64_t pool_live_blocks() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.blocks.size();
}

void pool_fail_after_for_test(std::uint32_t tag, long successes, long failures) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.fail_armed = true;
    s.fail_tag = tag;
    s.fail_successes = successes;
    s.fail_failures = failures;
}

void pool_fail_clear_for_test() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.fail_armed = false;
}

lookaside_list::lookaside_list(std::size_t object_size, std::uint32_t tag, std::size_t depth)
    : object_size_(object_size), tag_(tag), depth_(depth) {}

lookaside_list::~lookaside_list() {
    for (void* object : free_) pool_free(object);
}

void* lookaside_list::alloc() {
    {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            void* object = free_.back();
            free_.pop_back();
            return object;
        }
    }
    return pool_alloc(object_size_, tag_);
}

void lookaside_list::free(void* object) {
    if (!object) return;
    {
        std::lock_guard lock(mutex_);
        if (free_.size() < depth_) {
            free_.push_back(object);
            return;
        }
    }
    pool_free(object);
}

}  // namespace qvo::kernel
