#include "lib/qvo_mgmt/mobj/attribute_bitset.h"

#include <bit>

namespace qvo {

bool attribute_bitset::any() const {
    for (auto w : words_) {
        if (w) return true;
    }
    return false;
}

std::size_t attribute_bitset::count() const {
    std::size_t n = 0;
    for (auto w : words_) n += static_cast<std::size_t>(std::popcount(w));
    return n;
}

std::vector<std::uint16_t> attribute_bitset::ids() const {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < word_count; ++i) {
        auto w = words_[i];
        while (w) {
            const int b = std::countr_zero(w);
            out.push_back(static_cast<std::uint16_t>(i * 32 + static_cast<std::size_t>(b)));
            w &= w - 1;
        }
    }
    return out;
}

attribute_bitset& attribute_bitset::operator|=(const attribute_bitset& other) {
    for (std::size_t i = 0; i < word_count; ++i) words_[i] |= other.words_[i];
    return *this;
}

attribute_bitset& attribute_bitset::operator&=(const attribute_bitset& other) {
    for (std::size_t i = 0; i < word_count; ++i) words_[i] &= other.words_[i];
    return *this;
}

bool attribute_bitset::intersects(const attribute_bitset& other) const {
    for (std::size_t i = 0; i < word_count; ++i) {
        if (words_[i] & other.words_[i]) return true;
    }
    return false;
}

}  // namespace qvo
