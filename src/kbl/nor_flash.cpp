// NOR flash commands, block tables, erase and programming.
#include "kbl/nor_flash.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace kbl::nor_flash {

namespace {

constexpr std::uint32_t reg_programmed = 0x1080;

constexpr std::uint16_t status_ready = 0x80;
constexpr std::uint16_t status_erase_error = 0x20;
constexpr std::uint16_t status_program_error = 0x10;
constexpr std::uint16_t status_locked = 0x02;

// A real part answers within milliseconds; this many polls means it never will.
constexpr unsigned max_status_polls = 100000;
constexpr int image_attempts = 6;
constexpr int rmw_attempts = 5;

// Polls the status until ready: the status, or 0xFFFF (with a message) when
// the part stays busy.
std::uint16_t wait_ready(const nor_window& w, std::uint32_t byte_address) {
    for (unsigned i = 0; i < max_status_polls; ++i) {
        write_cycle(w, 0x70);
        const std::uint16_t status = read_cycle(w);
        if (status & status_ready) return status;
    }
    std::fprintf(stderr, "Error: NOR flash stays busy at 0x%08x\n", byte_address);
    return 0xFFFF;
}

long process_ms() {
    return static_cast<long>(std::clock() / (CLOCKS_PER_SEC / 1000));
}

struct progress_clock {
    const progress_sink* sink;
    long last = process_ms();
    void report(std::uint64_t passed, std::uint64_t total) {
        if (!sink || !sink->callback) return;
        const long now = process_ms();
        if (now - last <= static_cast<long>(sink->interval_us / 1000)) return;
        last = now;
        std::uint64_t percent = total ? passed * 100 / total : 100;
        sink->callback(sink->user_data, static_cast<std::uint16_t>(percent > 100 ? 100 : percent),
                       sink->context);
    }
};

std::uint16_t image_word(const std::uint8_t* image, std::uint32_t offset) {
    return static_cast<std::uint16_t>(image[offset] | image[offset + 1] << 8);
}

// The first word offset (bytes from `start`) where NOR and image differ over
// `length` bytes, or `length` when they match.
std::uint32_t first_difference(const nor_window& w, std::uint32_t start, const std::uint8_t* image,
                               std::uint32_t length) {
    write_cycle(w, 0xFF);
    for (std::uint32_t i = 0; i + 1 < length; i += 2) {
        set_address(w, start + i);
        if (read_cycle(w) != image_word(image, i)) return i;
    }
    return length;
}

int program_buffer(const nor_window& w, const block_table& t, const std::uint16_t* words,
                   std::uint32_t start, std::uint32_t block_start, std::uint32_t count) {
    // 0xE8 parts take the buffer at the block's start, 0xE9 parts at the chunk's.
    const std::uint32_t anchor = t.program_command == 0xE8 ? block_start : start;
    set_address(w, anchor);
    write_cycle(w, 0x50);
    std::uint16_t status = 0;
    for (unsigned i = 0;; ++i) {
        write_cycle(w, t.program_command);
        status = read_cycle(w);
        if (status & status_ready) break;
        if (i == max_status_polls) {
            std::fprintf(stderr, "Error: NOR flash program buffer never became free at 0x%08x\n",
                         start);
            return -1;
        }
    }
    write_cycle(w, static_cast<std::uint16_t>(count - 1));
    for (std::uint32_t i = 0; i < count; ++i) {
        set_address(w, start + 2 * i);
        write_cycle(w, words[i]);
    }
    set_address(w, anchor);
    write_cycle(w, 0xD0);
    status = wait_ready(w, start);
    write_cycle(w, 0xFF);
    if (status == 0xFFFF) return -1;
    if (status & status_program_error) {
        if (t.program_command == 0xE9)
            std::fprintf(stderr, "write_buffer_G18 failed addr %08x  status 0x%x\n",
                         start + 2 * count, status);
        return -1;
    }
    return 0;
}

bool table_of_part(const nor_window& w, block_table* t) {
    return build_block_table(read_device_id(w), t);
}

}  // namespace

void set_address(const nor_window& w, std::uint32_t byte_address) {
    window_write(w, nor_address_register, byte_address >> 1);
}

void write_cycle(const nor_window& w, std::uint16_t word) {
    window_write(w, nor_data_register, word);
    for (int i = 0; i < 9; ++i) window_write(w, nor_control_register, 3);
    window_write(w, nor_control_register, 1);
}

std::uint16_t read_cycle(const nor_window& w) {
    for (int i = 0; i < 9; ++i) window_write(w, nor_control_register, 5);
    const std::uint32_t value = window_read(w, nor_data_register);
    window_write(w, nor_control_register, 1);
    return static_cast<std::uint16_t>(value >> 16);
}

std::uint16_t read_device_id(const nor_window& w) {
    window_write(w, nor_address_register, 0x8000);
    write_cycle(w, 0x60);
    window_write(w, nor_address_register, 0x8000);
    write_cycle(w, 0x03);
    window_write(w, nor_address_register, 0);
    write_cycle(w, 0x90);
    (void)read_cycle(w);  // manufacturer
    window_write(w, nor_address_register, 1);
    const std::uint16_t id = read_cycle(w);
    write_cycle(w, 0xFF);
    return id;
}

bool build_block_table(std::uint16_t device_id, block_table* out) {
    out->blocks.clear();
    auto uniform = [out](std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) out->blocks.push_back({0x40000 * i, 0x20000});
        out->program_command = 0xE9;
        out->buffer_words = 512;
    };
    switch (device_id) {
        case 0x887E: uniform(256); break;
        case 0x88B0: uniform(512); break;
        case 0x8900: uniform(64); break;
        case 0x8901: uniform(128); break;
        case 0x8919:
            for (std::uint32_t i = 0; i < 255; ++i) out->blocks.push_back({0x20000 * i, 0x10000});
            for (std::uint32_t a : {0x1FE0000u, 0x1FE8000u, 0x1FF0000u, 0x1FF8000u})
                out->blocks.push_back({a, 0x4000});
            out->program_command = 0xE8;
            out->buffer_words = 32;
            break;
        case 0x891C:
            for (std::uint32_t a : {0u, 0x8000u, 0x10000u, 0x18000u})
                out->blocks.push_back({a, 0x4000});
            for (std::uint32_t i = 0; i < 255; ++i)
                out->blocks.push_back({0x20000 * (i + 1), 0x10000});
            out->program_command = 0xE8;
            out->buffer_words = 32;
            break;
        default:
            std::fprintf(stderr, "Unknown flash part.  Device ID=0x%04x\n", device_id);
            return false;
    }
    return true;
}

std::uint32_t read_words(const nor_window& w, std::uint32_t address, std::uint32_t length,
                         std::uint8_t* out) {
    write_cycle(w, 0xFF);
    for (std::uint32_t i = 0; i < length; i += 2) {
        set_address(w, address + i);
        const std::uint16_t word = read_cycle(w);
        out[i] = static_cast<std::uint8_t>(word);
        if (i + 1 < length) out[i + 1] = static_cast<std::uint8_t>(word >> 8);
    }
    return length;
}

int erase_block(const nor_window& w, std::uint32_t block_start) {
    std::uint16_t status = 0;
    for (int pass = 0; pass < 2; ++pass) {
        set_address(w, block_start);
        write_cycle(w, 0x50);
        write_cycle(w, 0x20);
        write_cycle(w, 0xD0);
        status = wait_ready(w, block_start);
        write_cycle(w, 0xFF);
        if (status == 0xFFFF) return -1;
        if (!(status & status_locked)) break;
        // Locked: unlock once and erase again.
        set_address(w, block_start);
        write_cycle(w, 0x50);
        write_cycle(w, 0x60);
        write_cycle(w, 0xD0);
        const std::uint16_t unlock = wait_ready(w, block_start);
        write_cycle(w, 0xFF);
        if (unlock == 0xFFFF || (unlock & status_program_error)) return -1;
    }
    return (status & (status_erase_error | status_locked)) ? -1 : 0;
}

int program_run(const nor_window& w, const block_table& t, const std::uint16_t* words,
                std::uint32_t block_start, std::uint32_t word_count) {
    if (t.program_command != 0xE8 && t.program_command != 0xE9) return -1;
    for (std::uint32_t done = 0; done < word_count;) {
        const std::uint32_t count =
            word_count - done < t.buffer_words ? word_count - done : t.buffer_words;
        if (program_buffer(w, t, words + done, block_start + 2 * done, block_start, count) != 0)
            return -1;
        done += count;
    }
    return 0;
}

int erase_all(const nor_window& w) {
    block_table t;
    if (!table_of_part(w, &t)) return -1;
    int result = 0;
    for (const block& b : t.blocks)
        if (erase_block(w, b.start) != 0) result = -1;
    return result;
}

std::uint32_t default_image_address(std::uint32_t size) {
    switch (size) {
        case 7694092:
        case 9232444: return 0x1000000;
        case 13904780:
        case 17241820:
        case 28734812: return 0x2000000;
        default: return 0x800000;
    }
}

int program_image(const nor_window& w, const std::uint8_t* image, std::uint32_t size,
                  std::uint32_t address, const progress_sink* progress) {
    progress_clock clock{progress};
    const std::uint64_t total = 2ull * size;
    block_table t;
    if (!table_of_part(w, &t)) return -1;
    if (address == choose_address) address = default_image_address(size);
    std::size_t first = 0;
    while (first < t.blocks.size() && t.blocks[first].start != address) ++first;
    if (first == t.blocks.size()) {
        std::fprintf(stderr, "Target address 0x%08x is not block aligned.\n", address);
        return -1;
    }
    // Refuse before any write an image that runs past the part.
    const block& last = t.blocks.back();
    if (static_cast<std::uint64_t>(address) + size >
        static_cast<std::uint64_t>(last.start) + 2ull * last.length) {
        std::fprintf(stderr, "Error: image of 0x%08x bytes does not fit the NOR flash at 0x%08x\n",
                     size, address);
        return -1;
    }
    std::vector<std::uint16_t> words(size / 2);
    for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = image_word(image, 2 * i);

    std::uint32_t passed = 0;
    for (std::size_t b = first; b < t.blocks.size() && passed < size; ++b) {
        const std::uint32_t block_bytes = 2 * t.blocks[b].length;
        const std::uint32_t span = size - passed < block_bytes ? size - passed : block_bytes;
        int attempts = 0;
        while (first_difference(w, t.blocks[b].start, image + passed, span) < span) {
            if (++attempts > image_attempts) {
                std::fprintf(stderr, "Error: NOR block 0x%08x still differs after %d rewrites\n",
                             t.blocks[b].start, image_attempts);
                return -1;
            }
            if (erase_block(w, t.blocks[b].start) != 0) continue;
            (void)program_run(w, t, words.data() + passed / 2, t.blocks[b].start, span / 2);
        }
        passed += span;
        clock.report(passed, total);
    }
    std::uint32_t verified = 0;
    for (std::size_t b = first; b < t.blocks.size() && verified < size; ++b) {
        const std::uint32_t block_bytes = 2 * t.blocks[b].length;
        const std::uint32_t span = size - verified < block_bytes ? size - verified : block_bytes;
        const std::uint32_t at = first_difference(w, t.blocks[b].start, image + verified, span);
        if (at < span) {
            set_address(w, t.blocks[b].start + at);
            const std::uint16_t again = read_cycle(w);
            std::fprintf(stderr, "Error: NOR comparison error: BUF %p[%04x] NOR %08x[%04x]\n",
                         static_cast<const void*>(image + verified + at),
                         image_word(image, verified + at), t.blocks[b].start + at, again);
            return 1;
        }
        verified += span;
        clock.report(size + verified, total);
    }
    window_write(w, reg_programmed, 1);
    return 0;
}

int write_rmw(const nor_window& w, std::uint32_t address, std::uint32_t length,
              const std::uint8_t* data) {
    block_table t;
    if (!table_of_part(w, &t)) {
        std::fprintf(stderr, "Error: RMW Buffer address 0x%08x not in NOR blocks.\n", address);
        return -1;
    }
    const block* found = nullptr;
    for (const block& b : t.blocks)
        if (b.start + 2 * b.length > address) {
            found = &b;
            break;
        }
    if (!found) {
        std::fprintf(stderr, "Error: Buffer address 0x%08x not in NOR blocks.\n", address);
        std::fprintf(stderr, "Error: RMW Buffer address 0x%08x not in NOR blocks.\n", address);
        return -1;
    }
    const std::uint32_t block_bytes = 2 * found->length;
    if (address - found->start + length > block_bytes) {
        std::fprintf(stderr, "Error: Buffer size 0x%08x crosses NOR block!\n", length);
        std::fprintf(stderr, "       Block Base 0x%08x  Block Len 0x%08x Buffer Base 0x%08x\n",
                     found->start, block_bytes, address);
        return -1;
    }
    std::vector<std::uint8_t> copy(block_bytes);
    if (read_words(w, found->start, block_bytes, copy.data()) != block_bytes) {
        std::fprintf(stderr, "Error: RMW Unable to read block\n");
        return -1;
    }
    std::memcpy(copy.data() + (address - found->start), data, length);
    std::vector<std::uint16_t> words(block_bytes / 2);
    for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = image_word(copy.data(), 2 * i);
    for (int attempt = 0; attempt < rmw_attempts; ++attempt)
        if (erase_block(w, found->start) == 0 &&
            program_run(w, t, words.data(), found->start, found->length) == 0)
            return 0;
    std::fprintf(stderr, "Error: RMW Unable to write block\n");
    return -1;
}

int read_block(const nor_window& w, std::uint8_t* out) {
    std::uint8_t record[board_record_size];
    read_words(w, board_record_address, board_record_size, record);
    std::uint32_t magic = 0;
    std::memcpy(&magic, record, sizeof magic);
    if (magic != board_record_magic) return -1;
    std::memcpy(out, record + 8, board_record_size - 8);
    return 0;
}

}  // namespace kbl::nor_flash
