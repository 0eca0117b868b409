// The encoders' streams run on the simulated card: what the erase, program
// and read builders write is what the card's NAND side understands, so data
// programmed through them reads back through them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/ctrl/nand_cmd.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ctrl/nand_read.h"
#include "nand_cmd_fixture.h"
#include "platform/card/sim_card.h"
#include "support/dma_mapping.h"
#include "support/temp_dir.h"

namespace qvo::driver::test {
namespace {

constexpr std::uint64_t regs = qvo::card::sim_card::register_block;
constexpr std::uint32_t empty = 0xFFAA55FF;
constexpr std::uint32_t page_data = 16 * 960;  // 2 rows of 8 data sectors

struct card_encoder : encoder_fixture {
    explicit card_encoder(std::vector<std::pair<std::uint32_t, std::uint32_t>> unreadable = {})
    {
        qvo::card::card_description d;
        d.banks = 4;
        d.pads_per_bank = 9;
        d.media_folder = (media / "card").string();
        d.unreadable_pads = std::move(unreadable);
        card = std::make_unique<qvo::card::sim_card>(d);
        ring.assign(0x40000, empty);
        auto ring_bus = reinterpret_cast<std::uintptr_t>(ring.data());
        card->write32(0, 0x4000 + 0x30, static_cast<std::uint32_t>(ring_bus));
        card->write32(0, 0x4000 + 0x34, static_cast<std::uint32_t>(static_cast<std::uint64_t>(ring_bus) >> 32));
        card->write32(0, 0x4000, 1);
        mapped.add(ring.data(), ring.size() * 4);
        mapped.add(slots.data(), slots.size() * 4);
        card->write32(0, regs + 0x2048, 1024);  // the ECC sector the encoders use
        card->write32(0, regs + 0x204C, 960);
        auto queue_bus = reinterpret_cast<std::uintptr_t>(slots.data());
        card->write32(0, regs + 0x1100, static_cast<std::uint32_t>(queue_bus));
        card->write32(0, regs + 0x1104, static_cast<std::uint32_t>(static_cast<std::uint64_t>(queue_bus) >> 32));
        request.tag = 5;
    }

    void kick() { card->write32(0, regs + 0x1108, nd.command_producer); }

    void dma(std::uint32_t length_reg, std::uint32_t low_reg, const void* host, std::uint32_t length)
    {
        auto bus = reinterpret_cast<std::uintptr_t>(host);
        mapped.add(host, length);
        hw_cmd_append(q(), length, length_reg);
        hw_cmd_append(q(), static_cast<std::uint32_t>(bus), low_reg);
        hw_cmd_append(q(), static_cast<std::uint32_t>(static_cast<std::uint64_t>(bus) >> 32), low_reg + 4);
    }
    // Page-mode descriptors of `bytes` host bytes: 4 KiB units, then the rest.
    void descriptors(std::uint32_t reg, std::uint32_t bytes)
    {
        if (bytes / 4096)
            hw_cmd_append(q(), (bytes / 4096) << 3 | 0x200u << 18 | 1u << 28, reg);
        if (bytes % 4096)
            hw_cmd_append(q(), 1u << 3 | (bytes % 4096 / 8) << 18 | 1u << 28, reg);
    }

    void program(std::uint32_t stripe_page, const std::vector<std::uint8_t>& data)
    {
        nand_program_commands(&nd, block, stripe_page, false);
        descriptors(0x4C, static_cast<std::uint32_t>(data.size()));
        dma(0x5C, 0x64, data.data(), static_cast<std::uint32_t>(data.size()));
        hw_cmd_append(q(), 0x37, 0xD0C);
    }
    // A read of `sectors` sectors from data sector `first`; the card's data
    // bytes of every sector it delivers land in `out`.
    void read(std::uint32_t stripe_page, std::uint32_t first, std::uint32_t sectors, std::vector<std::uint8_t>* out,
              std::uint32_t delivered_sectors = 0)
    {
        request.record_count = 0;
        nand_read_commands(&nd, &request, block, nand_media_address(5, stripe_page, first * 960), sectors * 1024);
        nand_command_end(q());
        std::uint32_t bytes = (delivered_sectors ? delivered_sectors : sectors) * 960;
        out->assign(bytes, 0x5A);
        descriptors(0x1E4, bytes);
        dma(0x1F0, 0x1F4, out->data(), bytes);
    }
    std::vector<std::uint32_t> headers()
    {
        std::vector<std::uint32_t> out;
        while (ring[at] != empty) {
            std::uint32_t h = ring[at++];
            if ((h & 0xFF) == 0xAA)
                uncorrectable.push_back(ring[at + 1]);  // after the tag word
            if ((h & 0xFF) == 0x51 || (h & 0xFF) == 0xAA) {
                at += (h & 0xFF) == 0x51 ? 16 : 3;  // payload and trailer
            }
            if ((h & 0xFF) != 0x42)
                out.push_back(h);
        }
        return out;
    }

    qvo::test::temp_dir media{"qvo-media"};
    qvo::test::dma_mappings mapped;  // what the card may reach, as the driver would map it
    std::unique_ptr<qvo::card::sim_card> card;
    std::vector<std::uint32_t> ring;
    std::uint32_t at = 0;
    std::vector<std::uint32_t> uncorrectable;  // sector indexes of the 0xAA reports seen
};

TEST_F(card_encoder, programmed_pages_read_back_through_the_read_builders)
{
    auto data = std::vector<std::uint8_t>(page_data);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 13 + i / 960);
    auto sectors = [&](std::uint32_t first, std::uint32_t n) {
        return std::vector<std::uint8_t>(data.begin() + first * 960, data.begin() + (first + n) * 960);
    };
    nand_erase_commands(q(), &nd, &request, block);
    program(6, data);  // bank 2, page 1 of block 5
    std::vector<std::uint8_t> whole, middle, wrapped;
    read(6, 0, 16, &whole);
    read(6, 5, 3, &middle);   // pads 5, 6, 7
    read(6, 6, 4, &wrapped);  // pads 6, 7 and then 0, 1 of the next row
    kick();
    EXPECT_EQ(whole, data);
    EXPECT_EQ(middle, sectors(5, 3));
    EXPECT_EQ(wrapped, sectors(6, 4));
    EXPECT_EQ(headers(), (std::vector<std::uint32_t>{0x50 | 2u << 8 | 1u << 12, 0x5B | 5u << 17, 0x5B | 5u << 17,
                                                     0x5B | 5u << 17}));
    EXPECT_EQ(media_state, 3);  // the block took the written page
    EXPECT_EQ(last_page, 6u);

    // Another page of the same block elsewhere is still erased; this one is
    // programmed once.
    std::vector<std::uint8_t> other;
    read(10, 0, 1, &other);
    program(6, data);
    kick();
    EXPECT_EQ(other, std::vector<std::uint8_t>(960, 0xFF));
    auto seen = headers();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1] & 0xFF, 0x51u);
}

struct card_encoder_unreadable : card_encoder {
    card_encoder_unreadable() : card_encoder({{2, 3}}) {}
};

TEST_F(card_encoder_unreadable, a_rebuild_read_gets_the_skipped_pad_back_from_parity)
{
    auto data = std::vector<std::uint8_t>(page_data);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    nand_erase_commands(q(), &nd, &request, block);
    program(6, data);
    std::vector<std::uint8_t> plain;
    read(6, 2, 3, &plain);  // pads 2, 3, 4: pad 3 does not read
    kick();
    auto seen = headers();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], 0xAAu);  // sector 1 of the read is uncorrectable
    EXPECT_EQ(seen[2], 0x5Bu | 5u << 17);

    request.flags = nrf_rebuild;
    request.skipped_pad[2] = 3;
    std::vector<std::uint8_t> rebuilt;
    read(6, 2, 3, &rebuilt, 8);  // widened to the whole row: 8 data sectors
    kick();
    EXPECT_EQ(rebuilt, std::vector<std::uint8_t>(data.begin(), data.begin() + 8 * 960));
    EXPECT_EQ(headers(), (std::vector<std::uint32_t>{0x5B | 5u << 17}));
}

// Pad 3 fails in both planes; the report names the failing sector by its index in the
// whole read, so a read that starts in plane 0 counts plane 0's sectors first.
TEST_F(card_encoder_unreadable, an_uncorrectable_sector_is_reported_by_its_index_in_the_read)
{
    nand_cmd_geometry g = small_geometry();
    g.two_plane = true;
    configure(g);
    nand_erase_commands(q(), &nd, &request, block);
    const std::vector<std::uint8_t> data(2 * page_data, 0x3C);  // read by the card at the kick
    program(6, data);
    kick();
    headers();
    const struct {
        const char* name;
        std::uint32_t first, sectors;
        std::vector<std::uint32_t> reported;
    } cases[] = {
        {"plane 0 only: pads 2, 3, 4", 2, 3, {1}},
        {"plane 1 only: pads 1 to 4", 17, 4, {2}},
        {"across: pads 4 to 7, then 0 to 3 of plane 1", 12, 8, {7}},
        {"across: pad 3 in each plane", 11, 16, {0, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uncorrectable.clear();
        std::vector<std::uint8_t> out;
        read(6, c.first, c.sectors, &out);
        kick();
        auto seen = headers();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 0x5Bu | 5u << 17);
        EXPECT_EQ(uncorrectable, c.reported);
    }
}

TEST_F(card_encoder, two_plane_pages_read_back_by_plane_and_across_planes)
{
    nand_cmd_geometry g = small_geometry();
    g.two_plane = true;
    configure(g);
    auto data = std::vector<std::uint8_t>(2 * page_data);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 5 + i / 700);
    auto sectors = [&](std::uint32_t first, std::uint32_t n) {
        return std::vector<std::uint8_t>(data.begin() + first * 960, data.begin() + (first + n) * 960);
    };
    nand_erase_commands(q(), &nd, &request, block);
    program(6, data);
    std::vector<std::uint8_t> whole, second_plane, across;
    read(6, 0, 32, &whole);
    read(6, 20, 4, &second_plane);  // plane 1 only: its first row, pads 4 to 7
    read(6, 12, 8, &across);        // the last row of plane 0, the first of plane 1
    kick();
    EXPECT_EQ(whole, data);
    EXPECT_EQ(second_plane, sectors(20, 4));
    EXPECT_EQ(across, sectors(12, 8));
    auto seen = headers();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], 0x50 | 2u << 8 | 1u << 12);

    // A two-plane erase clears both planes.
    nand_erase_commands(q(), &nd, &request, block);
    std::vector<std::uint8_t> erased;
    read(6, 0, 32, &erased);
    kick();
    EXPECT_EQ(erased, std::vector<std::uint8_t>(data.size(), 0xFF));
}

}  // namespace
}  // namespace qvo::driver::test
