// Programming the card's NOR flash through the register window
// (nor_window.h): the part's identifier and block table, block erase with
// unlock, buffered programming, whole images with comparison and a final
// verification, read-modify-write of small records inside one block, and the
// 168-byte board record.
//
// Every register access is one driver request, so only blocks that differ
// from the image are erased and rewritten. Status polls are bounded: a part
// that never becomes ready fails the call with a message instead of hanging.
//
// Callers hold the card's flash semaphore and write 1 to the cycle control
// register around their NOR work, then clear the address window. The part
// is left in read-array mode after every routine. Messages go to standard
// error; results are 0 or -1 (program_image also 1 for a verify difference).
//
// Thread safety: the part values belong to each call, so two cards may be
// programmed at the same time from two threads.
#pragma once

#include <cstdint>
#include <vector>

#include "kbl/nor_window.h"

namespace kbl {

// Progress reports: percent (at most 100) with the sink's user data and
// context, no more often than every `interval_us` microseconds.
struct progress_sink {
    void* user_data = nullptr;
    void (*callback)(void* user_data, std::uint16_t percent, void* context) = nullptr;
    std::uint32_t interval_us = 0;
    void* context = nullptr;
};

namespace nor_flash {

struct block {
    std::uint32_t start;   // byte address
    std::uint32_t length;  // 16-bit words
};

struct block_table {
    std::vector<block> blocks;  // in address order
    std::uint16_t program_command = 0;
    std::uint32_t buffer_words = 0;
};

inline constexpr std::uint32_t choose_address = 0xFFFFFFFF;
inline constexpr std::uint32_t board_record_address = 0x1F10000;
inline constexpr std::uint32_t board_record_magic = 0xCAFED00D;
inline constexpr std::uint32_t board_record_size = 168;

void write_cycle(const nor_window& w, std::uint16_t word);
std::uint16_t read_cycle(const nor_window& w);
void set_address(const nor_window& w, std::uint32_t byte_address);

std::uint16_t read_device_id(const nor_window& w);
// False (with a message) for an unknown part.
bool build_block_table(std::uint16_t device_id, block_table* out);
std::uint32_t read_words(const nor_window& w, std::uint32_t address, std::uint32_t length,
                         std::uint8_t* out);
int erase_block(const nor_window& w, std::uint32_t block_start);
int program_run(const nor_window& w, const block_table& t, const std::uint16_t* words,
                std::uint32_t block_start, std::uint32_t word_count);
int erase_all(const nor_window& w);
// The NOR address for an image of `size` bytes when none is given.
std::uint32_t default_image_address(std::uint32_t size);
int program_image(const nor_window& w, const std::uint8_t* image, std::uint32_t size,
                  std::uint32_t address, const progress_sink* progress);
int write_rmw(const nor_window& w, std::uint32_t address, std::uint32_t length,
              const std::uint8_t* data);
// The board record's 160 bytes of content; -1 when its magic is wrong.
int read_block(const nor_window& w, std::uint8_t* out);

}  // namespace nor_flash
}  // namespace kbl
