#include "driver/bdev/hcq.h"

#include <cerrno>
#include <algorithm>

#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ctrl/nce_microcode.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t window_base = 0x8000;
constexpr std::uint32_t unit_4k = 4096;
constexpr std::uint64_t region = 1ull << 32;

void write_dma(hcq_stream* s, bool read, std::uint64_t address, std::uint32_t length)
{
    if (read) {
        hcq_put(s, length, hcq_read_dma_length_reg);
        hcq_put(s, static_cast<std::uint32_t>(address), hcq_read_dma_low_reg);
        hcq_put(s, static_cast<std::uint32_t>(address >> 32), hcq_read_dma_high_reg);
    } else {
        hcq_put(s, length, hcq_write_dma_length_reg);
        if (s->tagged)
            hcq_put(s, s->tag_word, hcq_write_dma_tag_reg);
        hcq_put(s, static_cast<std::uint32_t>(address), hcq_write_dma_low_reg);
        hcq_put(s, static_cast<std::uint32_t>(address >> 32), hcq_write_dma_high_reg);
    }
    s->dma_bytes += length;
}

}  // namespace

std::uint32_t hcq_transfer_descriptor(unsigned mode, std::uint32_t units, std::uint32_t unit_bytes)
{
    std::uint32_t words = (unit_bytes + 7) / 8;
    return (mode & 7) | (units & 0x7FFF) << 3 | (words & 0x3FF) << 18 | 1u << 28;
}

unsigned hcq_page_mode(unsigned mode, std::uint32_t bytes, std::uint32_t out[2])
{
    std::uint32_t n = bytes / unit_4k;
    std::uint32_t r = bytes % unit_4k;
    unsigned count = 0;
    if (n)
        out[count++] = hcq_transfer_descriptor(mode, n, unit_4k);
    if (r)
        out[count++] = hcq_transfer_descriptor(mode, 1, r);
    return count;
}

void hcq_header_words(std::uint8_t opcode, std::uint64_t word, std::uint32_t* first, std::uint32_t* second)
{
    *first = static_cast<std::uint32_t>(word);
    *second = static_cast<std::uint32_t>((word >> 32) & 0xFFFF) << 16 |
              static_cast<std::uint32_t>((word >> 48) & 0xFF) << 8 | opcode;
}

void hcq_put(hcq_stream* s, std::uint32_t value, std::uint32_t reg)
{
    const cmd_entry entry{value, window_base + reg, false};
    ctrl_cmd_queue_append(s->nd, &entry, 1);
}

void hcq_write_bytes(hcq_stream* s, unsigned mode, std::uint32_t bytes)
{
    std::uint32_t words[2];
    unsigned count = hcq_page_mode(mode, bytes, words);
    for (unsigned i = 0; i < count; ++i) {
        hcq_put(s, words[i], hcq_write_descriptor_reg);
        if (s->tagged)
            hcq_put(s, s->tag_word, hcq_write_tag_reg);
        ++s->descriptors;
    }
}

void hcq_read_bytes(hcq_stream* s, unsigned mode, std::uint32_t bytes)
{
    std::uint32_t words[2];
    unsigned count = hcq_page_mode(mode, bytes, words);
    for (unsigned i = 0; i < count; ++i) {
        if (mode == hcq_host || mode == hcq_fill)  // both deliver to host memory
            s->last_data = s->nd->command_producer;
        hcq_put(s, words[i], hcq_read_descriptor_reg);
        ++s->descriptors;
    }
}

namespace {

// Splits a packet run at the LBA low word's wrap and at the descriptor's
// 15-bit unit count; `emit` writes one part.
template <typename Emit>
void packet_runs(std::uint64_t word, std::uint32_t count, Emit emit)
{
    constexpr std::uint32_t most_units = 0x7FFF;
    while (count > 0) {
        std::uint64_t to_wrap = 0x100000000ull - (word & 0xFFFFFFFF);
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>({count, to_wrap, most_units}));
        emit(word, n);
        word = (word + n) & 0x00FFFFFFFFFFFFFFull;
        count -= n;
    }
}

}  // namespace

namespace {

// Header words to `header_reg` and the one after it, then the mode-2
// descriptor to `descriptor_reg` (with the tag word on the write path).
void put_packets(hcq_stream* s, std::uint8_t opcode, std::uint64_t word, std::uint32_t payload, std::uint32_t count,
                 bool write)
{
    const std::uint32_t header_reg = write ? hcq_write_header1_reg : hcq_read_header1_reg;
    packet_runs(word, count, [&](std::uint64_t w, std::uint32_t n) {
        std::uint32_t first, second;
        hcq_header_words(opcode, w, &first, &second);
        hcq_put(s, first, header_reg);
        hcq_put(s, second, header_reg + 4);
        if (!write)
            s->last_data = s->nd->command_producer;
        hcq_put(s, hcq_transfer_descriptor(hcq_packets, n, payload),
                write ? hcq_write_descriptor_reg : hcq_read_descriptor_reg);
        if (write && s->tagged)
            hcq_put(s, s->tag_word, hcq_write_tag_reg);
        ++s->descriptors;
    });
}

}  // namespace

void hcq_write_packets(hcq_stream* s, std::uint8_t opcode, std::uint64_t word, std::uint32_t payload,
                       std::uint32_t count)
{
    put_packets(s, opcode, word, payload, count, true);
}

void hcq_read_packets(hcq_stream* s, std::uint8_t opcode, std::uint64_t word, std::uint32_t payload,
                      std::uint32_t count)
{
    put_packets(s, opcode, word, payload, count, false);
}

void hcq_mark_last(hcq_stream* s)
{
    if (s->last_data < 0)
        return;
    auto* slots = static_cast<std::uint32_t*>(s->nd->command_queue);
    if (slots)
        slots[2 * s->last_data] |= hcq_last_descriptor;
    s->last_data = -1;
}

int hcq_dma_range(hcq_stream* s, kqvo_sgl* list, const kqvo_sgl_map* map, bool read, std::uint32_t start,
                  std::uint32_t end)
{
    if (end <= start)
        return 0;
    std::uint64_t skip = (map ? map->offset : 0) + start;
    std::uint64_t want = end - start;
    std::uint64_t run_address = 0, run_length = 0;
    kqvo_sgl_entry* entries = list ? kqvo_sgl_entries(list) : nullptr;
    std::uint32_t used = list ? list->used : 0;
    for (std::uint32_t i = 0; i < used && want > 0; ++i) {
        std::uint64_t length = entries[i].length;
        if (skip >= length) {
            skip -= length;
            continue;
        }
        std::uint64_t address = entries[i].physical + skip;
        std::uint64_t piece = length - skip;
        skip = 0;
        if (piece > want)
            piece = want;
        if (address % 8 != 0 || piece % 8 != 0)
            ctrl_print(ctrl_error, "%s: Unaligned DMA addr 0x%llu len %lx\n", s->nd->name,
                       static_cast<unsigned long long>(address), static_cast<unsigned long>(piece));
        bool joins = run_length != 0 && run_address + run_length == address &&
                     (run_address + run_length - 1) / region == address / region;
        if (!joins) {
            if (run_length)
                write_dma(s, read, run_address, static_cast<std::uint32_t>(run_length));
            run_address = address;
            run_length = 0;
        }
        run_length += piece;
        want -= piece;
    }
    if (run_length)
        write_dma(s, read, run_address, static_cast<std::uint32_t>(run_length));
    if (want > 0) {
        ctrl_print(ctrl_error, "%s: BAD SGL: state->cur_ptr = %p\n", s->nd->name, static_cast<void*>(list));
        kqvo_sgl_dump(list, map, "bad", true);
        return -EFAULT;
    }
    return 0;
}

}  // namespace qvo::driver
