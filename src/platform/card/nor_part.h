// The card's parallel NOR flash as the host reaches it through the
// controller memory window: 16-bit words, the NOR command set (read
// identifier, read array, clear and read status, buffered program 0xE8 and
// 0xE9, block erase, block unlock and lock), and its block layout by part.
//
// Programming only clears bits; an erase sets a whole block to 0xFF. Erase
// and program keep the part busy for a few status polls. Blocks in the
// locked-down range (the fallback image) refuse unlock, erase and program.
//
// Storage: `nor.img` in the card's media folder, the part's full size
// (sparse), with `nor.map` marking the blocks ever written (a block not
// marked reads erased) and `nor.factory` marking the factory images it was
// made from. Every change is written through before the cycle
// returns, so a killed host leaves what a power cut would; the blocks of the
// factory images are written once, when the files are first made.
//
// Thread safety: none; the card's lock serialises every access.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace qvo::card {

using bytes = std::vector<std::uint8_t>;

// Factory images by NOR byte address.
using nor_factory_images = std::vector<std::pair<std::uint32_t, bytes>>;

struct nor_block_span {
    std::uint32_t start;   // byte address
    std::uint32_t length;  // bytes
};

// The block layout of a part, or empty for an unknown part.
std::vector<nor_block_span> nor_part_layout(std::uint16_t device_id);

// Scripted misbehaviour of the part (off by default).
struct nor_faults {
    bool erase_fails = false;                 // every erase ends with status bit 5
    bool program_fails = false;               // every buffered program ends with bit 4
    bool stuck_busy = false;                  // erase and program never leave busy
    std::uint32_t locked_block = 0xFFFFFFFF;  // a block that starts locked (unlockable)
    unsigned verify_glitches = 0;             // array reads after a program that come back inverted
};

class nor_part {
public:
    static constexpr std::uint16_t manufacturer = 0x0089;
    // Status bits.
    static constexpr std::uint16_t status_ready = 0x80;
    static constexpr std::uint16_t status_erase_error = 0x20;
    static constexpr std::uint16_t status_program_error = 0x10;
    static constexpr std::uint16_t status_locked = 0x02;

    // Opens the part's files in `folder`; when they are new, of another size
    // or made from other factory images (nor.factory marks them), makes them
    // with the factory images at their addresses.
    // Throws std::invalid_argument for an unknown part.
    nor_part(std::uint16_t device_id, const std::filesystem::path& folder,
             std::uint32_t locked_down_end, nor_faults faults, const nor_factory_images& factory);
    ~nor_part();
    nor_part(const nor_part&) = delete;
    nor_part& operator=(const nor_part&) = delete;

    // One bus write cycle (a command or a data word) and one read cycle.
    void write_cycle(std::uint32_t word_address, std::uint16_t word);
    std::uint16_t read_cycle(std::uint32_t word_address);

    // The array as the part holds it, for the card's own boot and tests.
    bytes read(std::uint32_t address, std::uint32_t length) const;
    // Writes bytes as the factory does (no commands, no erase needed).
    void load(std::uint32_t address, const bytes& data);

    std::uint32_t size() const { return size_; }
    std::uint16_t device_id() const { return device_id_; }

private:
    enum class mode { array, identifier, status };
    enum class pending { none, setup_60, erase_20, program_count, program_data };

    const nor_block_span* block_of(std::uint32_t address) const;
    std::size_t block_index(const nor_block_span* b) const {
        return static_cast<std::size_t>(b - layout_.data());
    }
    void materialise(std::size_t block);
    std::uint16_t word_at(std::uint32_t address) const;
    void put_word(std::uint32_t address, std::uint16_t word);
    void command(std::uint32_t address, std::uint16_t word);
    void erase(std::uint32_t address);
    void program();
    void set_busy();
    bool writable(const nor_block_span* b, std::uint16_t error_bit);

    std::uint16_t device_id_;
    std::vector<nor_block_span> layout_;
    std::uint32_t size_ = 0;
    std::uint32_t locked_down_end_;
    nor_faults faults_;
    int image_fd_ = -1;
    int map_fd_ = -1;
    std::vector<std::uint8_t> written_;  // per block: ever written
    std::vector<std::uint8_t> locked_;   // per block: lock bit
    mode mode_ = mode::array;
    pending pending_ = pending::none;
    std::uint16_t status_ = status_ready;
    unsigned busy_polls_ = 0;
    unsigned glitches_armed_ = 0;
    std::uint32_t buffer_words_ = 0;  // words the open buffered program still takes
    std::uint32_t buffer_limit_ = 0;  // the part's program buffer, in words
    std::vector<std::pair<std::uint32_t, std::uint16_t>> buffer_;  // (byte address, word)
};

}  // namespace qvo::card
