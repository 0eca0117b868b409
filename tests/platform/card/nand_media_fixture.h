// A small card driven the way the driver drives its NAND: queue entries as
// the command encoding makes them, the producer index written, records read
// from ring 0.
//
// Geometry: 2 banks of 6 pads, 16 pages per block, pad pages of 4,096 +
// 256 bytes. ECC sectors of 544 bytes with 512 data bytes (registers
// 0x2048/0x204C). A bank page uses data pads 0-4 and parity pad 5, two rows
// per plane: 10 data sectors, 5,120 data bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/card/sim_card.h"
#include "support/dma_mapping.h"
#include "support/temp_dir.h"

namespace qvo::card::test {

constexpr std::uint64_t regs = sim_card::register_block;
constexpr std::uint32_t ring_empty = 0xFFAA55FF;
constexpr std::uint32_t sector_bytes = 544;
constexpr std::uint32_t sector_data = 512;
constexpr std::uint32_t page_data = 10 * sector_data;
constexpr std::uint32_t data_pads = 0x1F;
constexpr std::uint32_t all_pads = 0x3F;
constexpr std::uint32_t parity_pad = 5;

inline card_description small_media_card()
{
    card_description d;
    d.banks = 2;
    d.pads_per_bank = 6;
    d.nand_page_bits = 4;
    d.nand_row_bits = 4;
    d.nand_page_bytes = 4096;
    d.nand_spare_bytes = 256;
    return d;
}

// The row address of block `block`, page `page` (one plane).
inline std::uint32_t row(std::uint32_t block, std::uint32_t page) { return block << 4 | page; }

inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return out;
}

struct record_seen {
    std::uint32_t header;
    std::vector<std::uint32_t> payload;
    unsigned kind() const { return header & 0xFF; }
};

struct media_fixture : ::testing::Test {
    media_fixture() { start(card_description_here()); }

    // The small card with its media in this test's own folder.
    card_description card_description_here() const
    {
        card_description d = small_media_card();
        d.media_folder = (media / "card").string();
        return d;
    }

    void start(const card_description& d)
    {
        card.reset();
        card = std::make_unique<sim_card>(d);
        ring.assign(record_rings::slots, ring_empty);
        queue.assign(2 * command_engine::slots, 0);
        mapped.clear();
        mapped.add(ring.data(), ring.size() * 4);
        mapped.add(queue.data(), queue.size() * 4);
        read_at = 0;
        producer = 0;
        auto ring_bus = reinterpret_cast<std::uintptr_t>(ring.data());
        card->write32(0, 0x4000 + 0x30, static_cast<std::uint32_t>(ring_bus));
        card->write32(0, 0x4000 + 0x34, static_cast<std::uint32_t>(static_cast<std::uint64_t>(ring_bus) >> 32));
        card->write32(0, 0x4000, 1);
        card->write32(0, regs + 0x2048, sector_bytes);
        card->write32(0, regs + 0x204C, sector_data);
        auto queue_bus = reinterpret_cast<std::uintptr_t>(queue.data());
        card->write32(0, regs + 0x1100, static_cast<std::uint32_t>(queue_bus));
        card->write32(0, regs + 0x1104, static_cast<std::uint32_t>(static_cast<std::uint64_t>(queue_bus) >> 32));
    }

    // ---- entries ----
    void put(std::uint32_t value, std::uint32_t reg)
    {
        queue[2 * producer] = value;
        queue[2 * producer + 1] = 0x8000 + reg;
        producer = (producer + 1) % command_engine::slots;
    }
    void lane(unsigned bank, std::uint32_t value, unsigned bytes)
    {
        for (unsigned i = 0; i < bytes; ++i)
            put(((value >> (8 * i)) & 0xFF) * 0x01010101u, 0x9C + 32 * bank);
    }
    void kick() { card->write32(0, regs + 0x1108, producer); }
    // DMA windows: write path 0x5C length, 0x64/0x68 address; read path
    // 0x1F0 length, 0x1F4/0x1F8 address.
    void dma(bool read, const void* host, std::uint32_t length)
    {
        auto bus = reinterpret_cast<std::uintptr_t>(host);
        if (map_dma)
            mapped.add(host, length);
        std::uint32_t low = read ? 0x1F4 : 0x64;
        put(length, read ? 0x1F0 : 0x5C);
        put(static_cast<std::uint32_t>(bus), low);
        put(static_cast<std::uint32_t>(static_cast<std::uint64_t>(bus) >> 32), low + 4);
    }
    // Page-mode descriptor words of `bytes` in `mode`.
    void descriptors(std::uint32_t reg, unsigned mode, std::uint32_t bytes)
    {
        auto word = [&](std::uint32_t units, std::uint32_t unit) { return mode | units << 3 | (unit / 8) << 18 | 1u << 28; };
        if (bytes / 4096)
            put(word(bytes / 4096, 4096), reg);
        if (bytes % 4096)
            put(word(1, bytes % 4096), reg);
    }

    // ---- operations ----
    void erase(unsigned bank, std::uint32_t address, std::uint32_t mask = all_pads)
    {
        lane(bank, address, 3);
        put(mask, 0x48);
        put(bank << 28 | 0x13, 0x18C);
    }
    // The set-up asks for `sectors` sectors (0x000); the transfer size
    // (0x198) stays that of two whole rows.
    void program(unsigned bank, std::uint32_t address, const std::vector<std::uint8_t>& data, bool complete = true,
                 std::uint32_t sectors = page_data / sector_data)
    {
        put(sectors, 0x000);
        put(data_pads, 0x008);
        put(parity_pad, 0x00C);
        put(12, 0x198);  // 2 rows of 6 pads
        for (unsigned i = 0; i < 3; ++i)
            put(((address >> (8 * i)) & 0xFF) * 0x01010101u, 0x1C0 + 4 * i);
        put(all_pads, 0x1BC);
        put(bank << 28 | 0x11, 0x194);
        descriptors(0x4C, 0, static_cast<std::uint32_t>(data.size()));
        dma(false, data.data(), static_cast<std::uint32_t>(data.size()));
        if (complete)
            put(0x37, 0xD0C);
    }
    // A read of `sectors` sectors from pad row `pad_row`, starting at
    // `first_pad` of `mask`, delivered into `out`.
    void read(unsigned bank, std::uint32_t address, std::uint32_t pad_row, std::uint32_t mask, unsigned first_pad,
              std::uint32_t sectors, std::uint32_t tag, std::vector<std::uint8_t>* out, unsigned code = 0,
              std::uint32_t rebuild = 0)
    {
        put(mask, 0x48);
        put(sectors, 0x3C);
        lane(bank, pad_row * sector_bytes, 2);
        lane(bank, address, 3);
        put(bank << 28 | 0x200000 | first_pad << 5 | code, 0x18C);
        put(tag << 9, 0x208);
        put((sectors - 1) << 8 | 0x10, 0x204);
        if (rebuild)
            put(rebuild, 0x1FC);
        put(0, 0x20C);
        std::uint32_t bytes = sectors * (code == 8 ? sector_bytes : sector_data);
        out->assign(bytes, 0x5A);
        descriptors(0x1E4, 0, bytes);
        dma(true, out->data(), bytes);
    }

    // ---- records ----
    std::uint32_t payload_words(std::uint32_t header) const
    {
        unsigned kind = header & 0xFF;
        if (kind == 0x51)
            return 15;
        if (kind == 0xAA)
            return 2;
        if (kind >= 16 && kind < 32)
            return (6 + 3) / 4 * 2 + 1;
        return 0;
    }
    // Records posted since the last call, the banks' command counts left out.
    std::vector<record_seen> records()
    {
        std::vector<record_seen> out;
        while (ring[read_at] != ring_empty) {
            std::uint32_t header = ring[read_at++];
            record_seen r{header, {}};
            std::uint32_t words = payload_words(header);
            for (std::uint32_t i = 0; i < words; ++i)
                r.payload.push_back(ring[read_at++]);
            if (words) {
                EXPECT_EQ(ring[read_at++], 0x00C0FFEEu) << std::hex << header;
            }
            if (r.kind() != command_engine::bank_done_kind)
                out.push_back(r);
        }
        return out;
    }
    std::vector<unsigned> kinds()
    {
        std::vector<unsigned> out;
        for (const auto& r : records())
            out.push_back(r.kind());
        return out;
    }

    qvo::test::temp_dir media{"qvo-media"};
    qvo::test::dma_mappings mapped;  // what the card may reach, as the driver would map it
    bool map_dma = true;             // false: data buffers stay unmapped
    std::unique_ptr<sim_card> card;
    std::vector<std::uint32_t> ring;
    std::vector<std::uint32_t> queue;
    std::uint32_t producer = 0;
    std::uint32_t read_at = 0;
};

}  // namespace qvo::card::test
