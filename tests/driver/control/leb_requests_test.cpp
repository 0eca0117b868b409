// The erase-block requests on a card brought up by the driver with its
// erase-block tables: counts over ranges, one block's masks, sizes, layouts,
// address conversions, erase and read counts, scrambler seeds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "../ctrl/ctrl_fixture.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_dev_eb.h"
#include "driver/card/pipeline_load.h"
#include "driver/control/control_ioctl.h"
#include "driver/control/leb_requests.h"
#include "record_bytes.h"

namespace qvo::driver::test {
namespace {

struct leb_card : card_under_test {
    leb_card() { EXPECT_EQ(pipeline_global_init(), 0); }
    ~leb_card() override
    {
        if (ctrl)
            ctrl_release(ctrl);
        ctrl = nullptr;
        pipeline_global_fini();
    }
    void SetUp() override
    {
        ASSERT_EQ(configure(), 0);
        b = nand_bdev_of(nd());
        ASSERT_TRUE(b && b->lebs);
        ASSERT_GE(b->leb_count, 8u);
        control.pd = pd();
    }

    // Runs request `nr` of `size` bytes over `record` (sized to the caller's
    // buffer) through the request table.
    int ask(std::uint32_t dir, std::uint32_t size, std::uint32_t nr, std::vector<std::uint8_t>& record)
    {
        auto address = reinterpret_cast<std::uintptr_t>(record.data());
        control_user_span_set(address, record.size());
        int rc = control_ioctl(&control, veltra_ioc(dir, size, nr), address);
        control_user_span_clear();
        return rc;
    }
    int count_unmapped(std::uint32_t channel, std::uint16_t first, std::uint32_t n, std::uint32_t* out)
    {
        std::vector<std::uint8_t> r(16, 0);
        mgmt_put<std::uint32_t>(r.data(), 0, channel);
        mgmt_put<std::uint16_t>(r.data(), 4, first);
        mgmt_put<std::uint32_t>(r.data(), 8, n);
        int rc = ask(ioc_read_write, 16, 114, r);
        *out = mgmt_get<std::uint32_t>(r.data(), 12);
        return rc;
    }

    nand_bdev* b = nullptr;
    card_control control;
};

TEST_F(leb_card, unmapped_blocks_are_counted_over_the_range_that_exists)
{
    const std::uint32_t lebs = b->leb_count;
    b->lebs[1].reserved = 2;  // retired
    b->lebs[3].reserved = 1;  // holds a copy of the LEB map
    struct row {
        std::uint32_t channel;
        std::uint32_t first, n;
        int rc;
        std::uint32_t count;
    } rows[] = {
        {0, 0, lebs, 0, lebs - 2},
        {0, 0, 4, 0, 2},
        {0, 2, 1, 0, 1},
        {0, 3, 1, 0, 0},
        {0, 5, 0, 0, 0},
        {0, lebs - 1, 100000, 0, 1},     // only the last block exists
        {0, lebs - 3, 0xFFFFFFFF, 0, 3},  // the end does not wrap
        {0, lebs, 1, -22, 0},
        {0, 0xFFFF, 1, -22, 0},
        {1, 0, 1, -22, 0},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " first " << c.first << " n " << c.n);
        std::uint32_t count = 0;
        EXPECT_EQ(count_unmapped(c.channel, static_cast<std::uint16_t>(c.first), c.n, &count), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(count, c.count);
        }
    }
    EXPECT_TRUE(logged("Invalid LEB " + std::to_string(lebs) + " passed in (" + std::to_string(lebs) + " blocks)"));
    EXPECT_TRUE(logged("Channel number too high"));
}

TEST_F(leb_card, a_card_without_tables_has_no_blocks)
{
    nand_dev_eb_fini(nd());
    std::vector<std::uint8_t> r(112, 0);
    auto address = reinterpret_cast<std::uintptr_t>(r.data());
    EXPECT_EQ(leb_count_unmapped(&control, address), -22);
    EXPECT_EQ(leb_get_mapping(&control, address), -2);
    EXPECT_EQ(leb_get_seed(&control, address), -22);
    EXPECT_EQ(leb_get_size(&control, address), -22);
}

TEST_F(leb_card, the_mapping_shows_the_retirement_byte_masks_and_parity_pads)
{
    b->lebs[2].reserved = 2;
    leb_pad_update_usable(nd(), 2, b->geo.total_pads * b->geo.planes + 1);  // pad 1 of bank 1 fails
    std::vector<std::uint8_t> r(112, 0);
    mgmt_put<std::uint16_t>(r.data(), 4, 2);
    ASSERT_EQ(ask(ioc_write, 112, 5, r), 0);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 8), 2u);
    const std::uint32_t all = (1u << b->geo.total_pads) - 1;
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 12), all);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 20), all & ~2u);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 24), all & ~2u);
    for (unsigned bank = 0; bank < leb_max_banks; ++bank)
        EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 76 + 4 * bank), b->lebs[2].bank_layouts[bank].parity_pad);

    mgmt_put<std::uint16_t>(r.data(), 4, static_cast<std::uint16_t>(b->leb_count));
    EXPECT_EQ(ask(ioc_write, 112, 5, r), -22);
    mgmt_put<std::uint16_t>(r.data(), 4, 0);
    mgmt_put<std::uint32_t>(r.data(), 0, 1);
    EXPECT_EQ(ask(ioc_write, 112, 5, r), -22);
}

TEST_F(leb_card, sizes_and_layouts_follow_the_blocks_good_pads)
{
    // Bank 0 of block 4 loses three pads.
    b->lebs[4].bank_layouts[0].mask &= ~0x7u;
    leb_bank_update_usable(nd(), 4, 0);
    const unsigned banks = b->geo.banks;
    std::vector<std::uint8_t> r(24, 0);
    for (std::uint16_t leb : {std::uint16_t{0}, std::uint16_t{4}}) {
        SCOPED_TRACE(leb);
        mgmt_put<std::uint16_t>(r.data(), 16, leb);
        ASSERT_EQ(ask(ioc_read, 24, 128, r), 0);
        std::uint64_t row = 0, raw = 0;
        for (unsigned bank = 0; bank < banks; ++bank) {
            row += b->lebs[leb].bank_layouts[bank].data_bytes;
            raw += b->lebs[leb].bank_layouts[bank].raw_bytes;
        }
        const std::uint32_t rows = b->geo.block_num_pages / banks;
        EXPECT_EQ(mgmt_get<std::uint64_t>(r.data(), 0), row * rows);
        EXPECT_EQ(mgmt_get<std::uint64_t>(r.data(), 8), raw * rows);
        EXPECT_EQ(mgmt_get<std::uint16_t>(r.data(), 16), leb);
        EXPECT_EQ(mgmt_get<std::uint16_t>(r.data(), 18), b->geo.block_num_pages);
    }
    EXPECT_LT(b->lebs[4].bank_layouts[0].data_bytes, b->lebs[0].bank_layouts[0].data_bytes);

    // Page banks + 1 is bank 1 of the second row: one whole row and bank 0 before it.
    std::vector<std::uint8_t> l(40, 0);
    mgmt_put<std::uint16_t>(l.data(), 32, 4);
    mgmt_put<std::uint16_t>(l.data(), 34, static_cast<std::uint16_t>(banks + 1));
    ASSERT_EQ(ask(ioc_read, 40, 129, l), 0);
    const leb_bank_layout& bank1 = b->lebs[4].bank_layouts[1 % banks];
    EXPECT_EQ(mgmt_get<std::uint64_t>(l.data(), 0), leb_usable_size(nd(), 4) + b->lebs[4].bank_layouts[0].data_bytes);
    EXPECT_EQ(mgmt_get<std::uint32_t>(l.data(), 24), bank1.data_bytes);
    EXPECT_EQ(mgmt_get<std::uint32_t>(l.data(), 28), bank1.raw_bytes);
    EXPECT_EQ(mgmt_get<std::uint32_t>(l.data(), 16), bank1.plane0_bytes);
    EXPECT_EQ(mgmt_get<std::uint32_t>(l.data(), 8) + mgmt_get<std::uint32_t>(l.data(), 12),
              b->geo.planes > 1 ? bank1.data_bytes : mgmt_get<std::uint32_t>(l.data(), 8));
    EXPECT_EQ(mgmt_get<std::uint16_t>(l.data(), 32), 4u);

    // An unknown block answers all ones and succeeds.
    mgmt_put<std::uint16_t>(l.data(), 32, static_cast<std::uint16_t>(b->leb_count));
    ASSERT_EQ(ask(ioc_read, 40, 129, l), 0);
    for (unsigned i = 0; i < 32; ++i)
        EXPECT_EQ(l[i], 0xFF) << i;
}

TEST_F(leb_card, addresses_convert_between_the_three_forms_and_back)
{
    const nand_geometry& g = b->geo;
    const std::uint32_t bank0 = b->lebs[6].bank_layouts[0].data_bytes;
    // Offsets: the start, inside bank 0's first chunk, just into bank 1, into the second row.
    for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{g.ecc_chunk_size + 5}, std::uint64_t{bank0 + 7},
                                 std::uint64_t{leb_usable_size(nd(), 6)} + 3}) {
        SCOPED_TRACE(offset);
        std::vector<std::uint8_t> r(40, 0);
        mgmt_put<std::uint32_t>(r.data(), 0, 1 | 0x20000 | 0x40000);
        mgmt_put<std::uint64_t>(r.data(), 8, offset);
        mgmt_put<std::uint16_t>(r.data(), 16, 6);
        ASSERT_EQ(ask(ioc_read, 40, 131, r), 0);
        const auto page = mgmt_get<std::uint16_t>(r.data(), 26);
        const auto data = mgmt_get<std::uint32_t>(r.data(), 28);
        const auto raw = mgmt_get<std::uint32_t>(r.data(), 36);
        EXPECT_EQ(mgmt_get<std::uint16_t>(r.data(), 24), 6u);
        EXPECT_EQ(mgmt_get<std::uint16_t>(r.data(), 34), page);
        EXPECT_EQ(leb_page_offset(nd(), 6, page) + data, offset);
        EXPECT_EQ(raw, data + (g.ecc_chunk_size_raw - g.ecc_chunk_size) * (data / g.ecc_chunk_size));

        // Back from form 3 to forms 1 and 2.
        std::vector<std::uint8_t> back(40, 0);
        mgmt_put<std::uint32_t>(back.data(), 0, 3 | 0x10000 | 0x20000);
        mgmt_put<std::uint16_t>(back.data(), 32, 6);
        mgmt_put<std::uint16_t>(back.data(), 34, page);
        mgmt_put<std::uint32_t>(back.data(), 36, raw);
        ASSERT_EQ(ask(ioc_read, 40, 131, back), 0);
        EXPECT_EQ(mgmt_get<std::uint64_t>(back.data(), 8), offset);
        EXPECT_EQ(mgmt_get<std::uint16_t>(back.data(), 16), 6u);
        EXPECT_EQ(mgmt_get<std::uint32_t>(back.data(), 28), data);
    }

    // Form 2 without a block gives form 1 without a block at offset 0; only
    // the asked-for forms are written.
    std::vector<std::uint8_t> r(40, 0xEE);
    mgmt_put<std::uint32_t>(r.data(), 0, 2 | 0x10000);
    mgmt_put<std::uint16_t>(r.data(), 24, 0xFFFF);
    mgmt_put<std::uint16_t>(r.data(), 26, 3);
    mgmt_put<std::uint32_t>(r.data(), 28, 100);
    ASSERT_EQ(ask(ioc_read, 40, 131, r), 0);
    EXPECT_EQ(mgmt_get<std::uint64_t>(r.data(), 8), 0u);
    EXPECT_EQ(mgmt_get<std::uint16_t>(r.data(), 16), 0xFFFFu);
    EXPECT_EQ(r[32], 0xEE);

    for (std::uint32_t source : {0u, 4u}) {
        mgmt_put<std::uint32_t>(r.data(), 0, source | 0x10000);
        EXPECT_EQ(ask(ioc_read, 40, 131, r), -22) << source;
    }
}

// Raw and data offsets a few ECC chunks into a bank page, worked out by hand
// from the default card's chunks (data chunk and raw chunk sizes pinned
// first), in both directions.
TEST_F(leb_card, raw_offsets_several_chunks_into_a_page_are_worked_out_by_chunk)
{
    ASSERT_EQ(b->geo.ecc_chunk_size, 1824u);
    ASSERT_EQ(b->geo.ecc_chunk_size_raw, 1952u);
    ASSERT_GT(b->lebs[6].bank_layouts[0].data_bytes, 9120u);
    const struct {
        std::uint32_t data, raw;
    } cases[] = {
        {0, 0},
        {3647, 3775},   // the last byte of chunk 1: 1952 + 1823
        {5482, 5866},   // 10 bytes into chunk 3: 3 x 1952 + 10
        {9120, 9760},   // the first byte of chunk 5: 5 x 1952
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        std::vector<std::uint8_t> r(40, 0);
        mgmt_put<std::uint32_t>(r.data(), 0, 2 | 0x40000);
        mgmt_put<std::uint16_t>(r.data(), 24, 6);
        mgmt_put<std::uint32_t>(r.data(), 28, c.data);
        ASSERT_EQ(ask(ioc_read, 40, 131, r), 0);
        EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 36), c.raw);

        std::vector<std::uint8_t> back(40, 0);
        mgmt_put<std::uint32_t>(back.data(), 0, 3 | 0x20000);
        mgmt_put<std::uint16_t>(back.data(), 32, 6);
        mgmt_put<std::uint32_t>(back.data(), 36, c.raw);
        ASSERT_EQ(ask(ioc_read, 40, 131, back), 0);
        EXPECT_EQ(mgmt_get<std::uint32_t>(back.data(), 28), c.data);
    }
}

TEST_F(leb_card, erase_counts_cover_the_callers_room_with_zeros_past_the_last_block)
{
    const std::uint32_t lebs = b->leb_count;
    for (std::uint32_t leb = 0; leb < lebs; ++leb) {
        b->lebs[leb].erase_count = leb + 10;
        b->lebs[leb].media_state = leb_full_closed;
    }
    b->lebs[1].media_state = leb_erased_full;  // its count is in the card's stored record
    const std::uint32_t n = lebs + 3;
    std::vector<std::uint8_t> r(16 + 4 * n, 0xCC);
    mgmt_put<std::uint32_t>(r.data(), 0, 0xA1B2C3D4);
    mgmt_put<std::uint32_t>(r.data(), 4, n);
    mgmt_put<std::uint32_t>(r.data(), 12, 0x5EED);
    ASSERT_EQ(ask(ioc_read, 16, 136, r), 0);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 0), 0xA1B2C3D4u);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 4), n);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 8), lebs);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 12), 0x5EEDu);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 16), 10u);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 20), 0xFFFFFFFFu);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 16 + 4 * (lebs - 1)), lebs + 9);
    for (std::uint32_t i = lebs; i < n; ++i)
        EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 16 + 4 * i), 0u) << i;

    mgmt_put<std::uint32_t>(r.data(), 4, 0);
    EXPECT_EQ(ask(ioc_read, 16, 136, r), -22);
    // Room claimed beyond the caller's buffer is refused before anything is written.
    std::vector<std::uint8_t> short_buffer(16 + 4, 0);
    mgmt_put<std::uint32_t>(short_buffer.data(), 4, 2);
    EXPECT_EQ(ask(ioc_read, 16, 136, short_buffer), -14);
    EXPECT_EQ(mgmt_get<std::uint32_t>(short_buffer.data(), 8), 0u);
}

TEST_F(leb_card, bank_reads_of_every_block)
{
    b->lebs[0].bank_reads[7] = 77;
    b->lebs[2].bank_reads[0] = 3;
    std::vector<std::uint8_t> r(16 + 32 * 3, 0xCC);
    mgmt_put<std::uint32_t>(r.data(), 0, 0);
    mgmt_put<std::uint32_t>(r.data(), 4, 3);
    ASSERT_EQ(ask(ioc_read, 16, 141, r), 0);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 16 + 28), 77u);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 16 + 64), 3u);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 16 + 32), 0u);
    mgmt_put<std::uint32_t>(r.data(), 0, 1);
    EXPECT_EQ(ask(ioc_read, 16, 141, r), -22);
}

TEST_F(leb_card, a_seed_set_is_read_back_and_moves_the_parity_pad)
{
    std::vector<std::uint8_t> r(4, 0);
    const std::uint32_t before = b->lebs[5].bank_layouts[0].parity_pad;
    mgmt_put<std::uint16_t>(r.data(), 0, 5);
    mgmt_put<std::uint16_t>(r.data(), 2, 1);
    ASSERT_EQ(ask(ioc_write, 4, 144, r), 0);
    EXPECT_EQ(b->lebs[5].variant, b->geo.header_variant ? 2 : 255);
    if (b->geo.parity_pads) {
        EXPECT_NE(b->lebs[5].bank_layouts[0].parity_pad, before);
    }

    std::vector<std::uint8_t> q(4, 0);
    mgmt_put<std::uint16_t>(q.data(), 0, 5);
    ASSERT_EQ(ask(ioc_read_write, 4, 145, q), 0);
    EXPECT_EQ(mgmt_get<std::uint16_t>(q.data(), 2), 1u);

    mgmt_put<std::uint16_t>(r.data(), 0, static_cast<std::uint16_t>(b->leb_count));
    EXPECT_EQ(ask(ioc_write, 4, 144, r), -22);
    mgmt_put<std::uint16_t>(q.data(), 0, static_cast<std::uint16_t>(b->leb_count));
    EXPECT_EQ(ask(ioc_read_write, 4, 145, q), -22);
}

// A seed request running beside the mapping, layout and seed requests of
// other callers: each answer shows a bank's parity pad of the old seed or of
// the new one, and the sizes, which a seed does not change, never move.
TEST_F(leb_card, seed_changes_beside_readers_show_each_word_old_or_new)
{
    constexpr std::uint16_t leb = 4;
    std::uint32_t parity[2][leb_max_banks];
    std::vector<std::uint8_t> set(4, 0);
    mgmt_put<std::uint16_t>(set.data(), 0, leb);
    for (std::uint16_t seed = 0; seed < 2; ++seed) {
        mgmt_put<std::uint16_t>(set.data(), 2, seed);
        ASSERT_EQ(ask(ioc_write, 4, 144, set), 0);
        for (unsigned bank = 0; bank < leb_max_banks; ++bank)
            parity[seed][bank] = b->lebs[leb].bank_layouts[bank].parity_pad;
    }
    const std::uint64_t capacity = leb_capacity_cached(nd(), leb);

    std::atomic<bool> reading{true};
    std::thread setter([&] {
        std::vector<std::uint8_t> r(4, 0);
        mgmt_put<std::uint16_t>(r.data(), 0, leb);
        for (std::uint16_t i = 0; reading.load(); ++i) {
            mgmt_put<std::uint16_t>(r.data(), 2, static_cast<std::uint16_t>(i & 1));
            EXPECT_EQ(ask(ioc_write, 4, 144, r), 0);
        }
    });
    std::vector<std::uint8_t> mapping(112, 0), size(24, 0), seed(4, 0);
    for (int i = 0; i < 2000 && !HasFailure(); ++i) {
        mgmt_put<std::uint16_t>(mapping.data(), 4, leb);
        EXPECT_EQ(ask(ioc_write, 112, 5, mapping), 0);
        for (unsigned bank = 0; bank < leb_max_banks; ++bank) {
            const std::uint32_t pad = mgmt_get<std::uint32_t>(mapping.data(), 76 + 4 * bank);
            EXPECT_TRUE(pad == parity[0][bank] || pad == parity[1][bank]) << "bank " << bank << " pad " << pad;
        }
        mgmt_put<std::uint16_t>(size.data(), 16, leb);
        EXPECT_EQ(ask(ioc_read, 24, 128, size), 0);
        EXPECT_EQ(mgmt_get<std::uint64_t>(size.data(), 0), capacity);
        mgmt_put<std::uint16_t>(seed.data(), 0, leb);
        EXPECT_EQ(ask(ioc_read_write, 4, 145, seed), 0);
        EXPECT_LE(mgmt_get<std::uint16_t>(seed.data(), 2), 1u);
    }
    reading = false;
    setter.join();
}

TEST_F(leb_card, a_card_whose_map_was_not_loaded_reports_it_absent)
{
    std::vector<std::uint8_t> r(8, 0xEE);
    mgmt_put<std::uint32_t>(r.data(), 0, 0);
    ASSERT_EQ(ask(ioc_read_write, 8, 41, r), 0);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 4), 0u);
}

}  // namespace
}  // namespace qvo::driver::test
