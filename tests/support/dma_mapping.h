// A test's own memory mapped for a simulated card's DMA, as the driver maps
// what it hands a card: the card reaches only mapped pages. The mapping
// lasts as long as the object. Header only: for test programs that link the
// kernel stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/kernel/dma_map.h"

namespace qvo::test {

class dma_mapping {
public:
    dma_mapping() = default;
    dma_mapping(const void* host, std::size_t length) { map(host, length); }
    template <class T>
    explicit dma_mapping(const std::vector<T>& memory)
        : dma_mapping(memory.data(), memory.size() * sizeof(T)) {}
    ~dma_mapping() { unmap(); }
    dma_mapping(const dma_mapping&) = delete;
    dma_mapping& operator=(const dma_mapping&) = delete;

    // Maps `length` bytes at `host` in place of what was mapped before.
    void map(const void* host, std::size_t length) {
        unmap();
        bus_ = qvo::kernel::dma_map(host, length);
        length_ = length;
    }
    template <class T>
    void map(const std::vector<T>& memory) {
        map(memory.data(), memory.size() * sizeof(T));
    }
    void unmap() {
        if (length_) qvo::kernel::dma_unmap(bus_, length_);
        length_ = 0;
    }

private:
    std::uint64_t bus_ = 0;
    std::size_t length_ = 0;
};

// Mappings kept until the holder goes: for buffers a test hands to the card
// one after another.
class dma_mappings {
public:
    void add(const void* host, std::size_t length) {
        held_.emplace_back(qvo::kernel::dma_map(host, length), length);
    }
    ~dma_mappings() { clear(); }
    void clear() {
        for (const auto& [bus, length] : held_) qvo::kernel::dma_unmap(bus, length);
        held_.clear();
    }

private:
    std::vector<std::pair<std::uint64_t, std::size_t>> held_;
};

}  // namespace qvo::test
