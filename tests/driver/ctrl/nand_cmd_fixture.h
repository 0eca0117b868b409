// A card record with a host-memory command queue and a small geometry, and
// the entries the encoders appended, as {value, register} pairs.
//
// Geometry: 4 banks on one channel, 2 planes (two-plane mode off unless a
// test turns it on), 512 pages per block, 9 pads (8 data + parity pad 8,
// rounded to 12), ECC sector = codeword = 1,024 bytes with 960 data bytes,
// each bank page 2 rows of 8 sectors in each plane.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "driver/ctrl/nand_cmd.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver::test {

struct cmd_entry_seen {
    std::uint32_t value;
    std::uint32_t reg;
    bool operator==(const cmd_entry_seen&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const cmd_entry_seen& e)
{
    return os << "{0x" << std::hex << e.value << ", 0x" << e.reg << std::dec << "}";
}

inline nand_cmd_geometry small_geometry()
{
    nand_cmd_geometry g;
    g.banks = 4;
    g.banks_log2 = 2;
    g.banks_per_channel = 4;
    g.planes = 2;
    g.page_bits = 9;
    g.row_bits = 11;
    g.total_pads = 9;
    g.total_pads_rounded = 12;
    g.parity_pads = 1;
    g.pages_per_stripe = 4 * 512;
    g.ecc_sector_bytes = 1024;
    g.ecc_sector_data_bytes = 960;
    g.codeword_bytes = 1024;
    g.codeword_data_bytes = 960;
    g.bus_cycle_bytes = 2;
    return g;
}

inline nand_cmd_bank healthy_bank()
{
    return {0x1FF, 0xFF, 8, 8, {16 * 1024, 16 * 1024}};
}

struct encoder_fixture : ::testing::Test {
    encoder_fixture() : slots(2 * hw_cmd_queue_capacity, 0xDEADBEEF)
    {
        nd.command_queue = slots.data();
        configure(small_geometry());
        for (auto& b : banks)
            b = healthy_bank();
        block.number = 5;
        block.banks = banks;
        block.media_state = &media_state;
        block.last_page = &last_page;
    }

    void configure(const nand_cmd_geometry& g)
    {
        nand_cmd_configure(&nd, g);
        start = nd.command_producer;
    }

    hw_cmd_queue* q() { return &nd.cmd.queue; }

    // Entries appended since the last call (or the start).
    std::vector<cmd_entry_seen> taken()
    {
        std::vector<cmd_entry_seen> out;
        for (std::uint32_t i = start; i != nd.command_producer; i = (i + 1) & hw_cmd_queue_mask)
            out.push_back({slots[2 * i], slots[2 * i + 1] - 0x8000});
        start = nd.command_producer;
        return out;
    }

    // The three byte-lane entries of a row address to one register.
    static std::vector<cmd_entry_seen> lane_row(std::uint32_t row, std::uint32_t reg, std::uint32_t step = 0)
    {
        std::vector<cmd_entry_seen> out;
        for (unsigned i = 0; i < 3; ++i)
            out.push_back({((row >> (8 * i)) & 0xFF) * 0x01010101u, reg + i * step});
        return out;
    }

    nand_dev nd;
    std::vector<std::uint32_t> slots;
    std::uint32_t start = 0;
    nand_cmd_bank banks[8];
    nand_cmd_block block;
    std::int8_t media_state = 7;
    std::uint32_t last_page = 0xFFFFFFFF;
    nand_cmd_request request;
};

// Joins entry lists.
inline std::vector<cmd_entry_seen> operator+(std::vector<cmd_entry_seen> a, const std::vector<cmd_entry_seen>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace qvo::driver::test
