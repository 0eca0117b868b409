// The LEB map on the media: where its two copies go, how they are written
// and read back at the next start, how a damaged copy is arbitrated and what
// happens when a copy cannot be written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/bdev/nand_builders.h"
#include "driver/ftl/mel.h"
#include "driver/port/kqvo_le.h"
#include "media_card_fixture.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

struct lebmap_media : media_card {};

// Appends one time entity to the chain (kept in memory until a copy is
// written).
void append_time(lebmap* m, std::uint64_t t) {
    m->mutex.acquire();
    std::uint8_t* e = lebmap_entity_append(m, 0x203, 12);
    le_put<std::uint64_t>(e, 4, t);
    m->mutex.release();
}

std::uint32_t chain_entities(lebmap* m) {
    return m->entity_count;
}

TEST_F(lebmap_media, a_new_card_has_no_map_until_one_is_written) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(logged("Error: no LEB map found."));
    EXPECT_FALSE(lebmap_present_clean(nd()));

    ASSERT_EQ(lebmap_write_all(nd()), 0);
    EXPECT_TRUE(lebmap_present_clean(nd()));
    EXPECT_EQ(map()->copy_leb[0], 0);
    EXPECT_EQ(map()->copy_leb[1], 1);
    EXPECT_EQ(leb(0)->reserved, 1);
    EXPECT_EQ(leb(1)->reserved, 1);

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_FALSE(logged("no LEB map found"));
    EXPECT_TRUE(lebmap_present_clean(nd()));
    EXPECT_EQ(map()->copy_valid[0], 1u);
    EXPECT_EQ(map()->copy_valid[1], 1u);
    EXPECT_EQ(leb(1)->reserved, 1);
}

TEST_F(lebmap_media, copies_avoid_unusable_lebs_and_each_other) {
    ASSERT_NO_FATAL_FAILURE(start());
    // LEB 0 keeps too few good pads in its first bank.
    leb(0)->bank_layouts[0].saved_mask = 0;
    ASSERT_EQ(lebmap_write_all(nd()), 0);
    EXPECT_EQ(map()->copy_leb[0], 1);
    EXPECT_EQ(map()->copy_leb[1], 2);
    EXPECT_EQ(leb(0)->reserved, 0);

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_TRUE(lebmap_present_clean(nd()));
    EXPECT_EQ(map()->copy_leb[0], 1);
    EXPECT_EQ(map()->copy_leb[1], 2);
}

TEST_F(lebmap_media, entities_come_back_from_either_copy) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(lebmap_write_all(nd()), 0);
    for (std::uint64_t t = 1; t <= 5; ++t) append_time(map(), t);
    ASSERT_EQ(lebmap_update_locked(nd(), false), 0);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(chain_entities(map()), 5u);

    // The primary lost: the shadow names it and is replayed alone.
    ASSERT_EQ(nand_erase_eb(nd(), 0, nullptr, 0), 0);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_TRUE(logged(
        "first located copy of LEB map @ 1 is *not* primary, assuming primary @ 0 is corrupted."));
    EXPECT_EQ(chain_entities(map()), 5u);
    EXPECT_EQ(map()->copy_leb[0], 0);
}

TEST_F(lebmap_media, the_copy_with_more_entities_wins_and_the_other_is_rewritten) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(lebmap_write_all(nd()), 0);
    for (std::uint64_t t = 1; t <= 3; ++t) append_time(map(), t);
    ASSERT_EQ(lebmap_update_locked(nd(), false), 0);
    // Two more reach only the shadow.
    append_time(map(), 4);
    append_time(map(), 5);
    map()->mutex.acquire();
    ASSERT_EQ(lebmap_flush_copy(map(), 1), 0);
    map()->mutex.release();

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_TRUE(logged("map sizes differ, selected 1"));
    EXPECT_EQ(chain_entities(map()), 5u);
    // Copy 0 was rewritten with all five: the next start agrees.
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_FALSE(logged("map sizes differ"));
    EXPECT_EQ(chain_entities(map()), 5u);
}

TEST_F(lebmap_media, a_shadow_naming_other_locations_is_not_trusted) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(lebmap_write_all(nd()), 0);
    // Rewrite the shadow alone with a header naming LEB 5 as primary.
    map()->mutex.acquire();
    map()->copy_leb[0] = 5;
    ASSERT_EQ(lebmap_write_copy(map(), 1), 0);
    map()->copy_leb[0] = 0;
    map()->mutex.release();
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_TRUE(logged(
        "primary LEB block @ 0 and shadow disagree as to LEB block locations; trusting primary."));
    EXPECT_TRUE(lebmap_present_clean(nd()));
}

TEST_F(lebmap_media, a_primary_that_cannot_be_written_is_no_success) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(lebmap_write_all(nd()), 0);
    // The primary's LEB loses its pads: every rewrite of copy 0 fails.
    leb(0)->bank_layouts[0].saved_mask = 0;
    EXPECT_EQ(lebmap_write_all(nd()), -5);
    EXPECT_TRUE(logged("LEB map copy 0 unmapped."));
    EXPECT_EQ(lebmap_device_failed_for_test(nd()), 7u);
    EXPECT_FALSE(lebmap_present_clean(nd()));
}

// A pad that fails every erase and program takes no part in the map's
// copies: they are written over the good pads of their blocks, wherever
// the bad pad sits, and read back at the next start.
TEST_F(lebmap_media, a_bad_pad_leaves_the_copies_on_the_good_ones) {
    for (std::uint32_t bank : {0u, 1u}) {
        SCOPED_TRACE(bank);
        qvo::card::card_description d;
        d.bad_pads.push_back({bank, 3});
        d.board_serial = "1416G020" + std::to_string(bank);  // media of its own
        ASSERT_NO_FATAL_FAILURE(start(d));
        ASSERT_EQ(lebmap_write_all(nd()), 0);
        EXPECT_TRUE(lebmap_present_clean(nd()));
        ASSERT_NO_FATAL_FAILURE(restart());
        EXPECT_TRUE(lebmap_present_clean(nd()));
        EXPECT_EQ(leb(map()->copy_leb[0])->reserved, 1);
        channel_stop(nd());
        ctrl_release(ctrl);
        ctrl = nullptr;
    }
}

// The last bad-pad mask each bank's set-up received.
std::uint32_t last_bad_pad_mask(qvo::card::sim_card& card, unsigned bank) {
    std::uint32_t mask = 0xDEADBEEF;
    for (const auto& w : qvo::card::test_hooks(card).bank_writes_for_test(bank))
        if (w.size() >= 2 && w[0] == 25) mask = w[1];
    return mask;
}

// Once the map is loaded, every bank's controller mask names the pads that
// failed in any block still in use (and the pads the bank lacks); a pad
// retired only in a removed block does not count.
TEST_F(lebmap_media, retired_pads_become_the_controllers_bad_pad_masks) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(lebmap_write_all(nd()), 0);
    lebmap* m = map();
    m->mutex.acquire();
    EXPECT_EQ(lebmap_retire_chip(nd(), 7, 1 * m->chips_per_bank + 3), 1);
    EXPECT_EQ(lebmap_retire_chip(nd(), 9, 2 * m->chips_per_bank + 5), 1);
    std::uint8_t* removal = lebmap_entity_append(m, 0x101, 6);
    ASSERT_NE(removal, nullptr);
    le_put<std::uint16_t>(removal, 4, 9);
    lebmap_apply_action(nd(), removal);
    m->mutex.release();
    ASSERT_EQ(lebmap_write_all(nd()), 0);
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_EQ(leb(9)->reserved, 2) << "the removal was kept";
    const std::uint32_t pads = bdev()->geo.total_pads;
    const std::uint32_t absent = pads >= 32 ? 0 : ~((1u << pads) - 1);
    EXPECT_EQ(last_bad_pad_mask(*card, 0), absent);
    EXPECT_EQ(last_bad_pad_mask(*card, 1), absent | 1u << 3);
    EXPECT_EQ(last_bad_pad_mask(*card, 2), absent) << "only a removed block lost the pad";
    EXPECT_FALSE(logged("Failed to initialize NAND controller bad pad mask"));
}

TEST_F(lebmap_media, a_header_of_another_geometry_is_refused) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(lebmap_write_all(nd()), 0);
    map()->mutex.acquire();
    map()->leb_count += 1;
    std::uint8_t header[lebmap_header_bytes];
    EXPECT_EQ(lebmap_load_header(map(), 0, header), -22);
    map()->leb_count -= 1;
    EXPECT_EQ(lebmap_load_header(map(), 0, header), 0);
    EXPECT_EQ(lebmap_load_header(map(), 3, header), -2) << "an erased LEB";
    map()->mutex.release();
    EXPECT_TRUE(logged("LEB Map has geometry mismatch num blocks"));
}

}  // namespace
}  // namespace qvo::driver::test
