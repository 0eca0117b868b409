// A set of attribute ids: one bit per id below attribute_id_limit (2110),
// stored as 66 words of 32 bits; id k is bit k % 32 of word k / 32. Used for
// the changed and removed sets of data-changed signals, the presence set of a
// record and a compound handler's pending removals. A new set is empty.
// Not thread-safe; copy it to hand it to another thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/qvo_mgmt/mobj/attribute_type.h"

namespace qvo {

class attribute_bitset {
public:
    static constexpr std::size_t bits = attribute_id_limit;
    static constexpr std::size_t word_count = (bits + 31) / 32;

    attribute_bitset() = default;

    std::size_t size() const { return bits; }
    // REQUIRES: id < size(); ids outside the set are ignored by set/reset and
    // answer false from test, so a stray id can never write past the words.
    bool test(std::size_t id) const { return id < bits && (words_[id / 32] >> (id % 32)) & 1u; }
    void set(std::size_t id) {
        if (id < bits) words_[id / 32] |= 1u << (id % 32);
    }
    void reset(std::size_t id) {
        if (id < bits) words_[id / 32] &= ~(1u << (id % 32));
    }
    void reset() { words_.fill(0); }
    bool any() const;
    bool none() const { return !any(); }
    std::size_t count() const;
    // The set ids in ascending order.
    std::vector<std::uint16_t> ids() const;

    attribute_bitset& operator|=(const attribute_bitset& other);
    attribute_bitset& operator&=(const attribute_bitset& other);
    bool intersects(const attribute_bitset& other) const;
    bool operator==(const attribute_bitset& other) const = default;

    std::uint32_t word(std::size_t i) const { return words_[i]; }

private:
    std::array<std::uint32_t, word_count> words_{};
};

}  // namespace qvo
