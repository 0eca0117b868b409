// A first-in first-out run of bytes that moves data in blocks (memcpy), for
// the card's read and write streams: bytes are appended at the back and
// taken from the front; taking more than there is yields zeros, as the
// card's data path does past the end of what it read.
//
// Thread safety: none; the card's lock serialises its users.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qvo::card {

class byte_fifo {
public:
    std::size_t size() const { return bytes_.size() - head_; }
    bool empty() const { return size() == 0; }
    void clear()
    {
        bytes_.clear();
        head_ = 0;
    }

    void push(const std::uint8_t* data, std::size_t n) { bytes_.insert(bytes_.end(), data, data + n); }
    void push_zeros(std::size_t n) { bytes_.resize(bytes_.size() + n, 0); }

    // Takes `n` bytes into `out` (null: drops them); zeros where the fifo
    // ran out.
    void pop(std::uint8_t* out, std::size_t n)
    {
        const std::size_t have = std::min(n, size());
        if (out) {
            std::memcpy(out, bytes_.data() + head_, have);
            std::memset(out + have, 0, n - have);
        }
        head_ += have;
        compact();
    }
    // Moves `n` bytes to the back of `to` (zeros where this one ran out).
    void move_to(byte_fifo& to, std::size_t n)
    {
        const std::size_t have = std::min(n, size());
        to.push(bytes_.data() + head_, have);
        to.push_zeros(n - have);
        head_ += have;
        compact();
    }

private:
    // Space before the head is given back once it is most of the buffer.
    void compact()
    {
        if (head_ == bytes_.size()) {
            clear();
        } else if (head_ > (1u << 20) && head_ > bytes_.size() / 2) {
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;
};

}  // namespace qvo::card
