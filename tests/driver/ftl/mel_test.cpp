// The media event log: events retire pads and remove LEBs, the log survives
// a restart with what it retired, the query answer is sized exactly, and
// the upset-count limit keeps the log whole.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/bdev/nand_builders.h"
#include "driver/ftl/lebmap_media.h"
#include "driver/ftl/mel.h"
#include "driver/port/kqvo_le.h"
#include "media_card_fixture.h"

namespace qvo::driver::test {
namespace {

struct mel_media : media_card {
    void start_with_map() {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(lebmap_write_all(nd()), 0);
    }
    // A chip failure event (kind 5) naming `chips` of `leb`.
    int chip_failures(std::uint32_t leb, std::initializer_list<unsigned> chips) {
        std::vector<std::uint8_t> r(mel_event_record_bytes, 0);
        le_put<std::uint32_t>(r.data(), 0, leb);
        le_put<std::uint32_t>(r.data(), 4, 5);
        for (unsigned i = 0; i < 480; ++i) le_put<std::int16_t>(r.data(), 8 + 2 * i, -1);
        for (unsigned c : chips) le_put<std::int16_t>(r.data(), 8 + 2 * c, 3);
        le_put<std::uint64_t>(r.data(), 968, ~0ull);
        return mel_ecc_event(nd(), r.data());
    }
    int upsets(std::uint32_t single) {
        std::vector<std::uint8_t> r(mel_event_record_bytes, 0);
        le_put<std::uint32_t>(r.data(), 4, 6);
        le_put<std::uint32_t>(r.data(), 16, single);
        return mel_ecc_event(nd(), r.data());
    }
    std::uint32_t kind_count(std::uint16_t type) {
        std::uint32_t n = 0;
        for (lebmap_chunk* c = map()->head; c; c = c->next)
            for (std::uint32_t at = 0; at < c->used; at += le_get<std::uint16_t>(c->bytes, at + 2))
                n += le_get<std::uint16_t>(c->bytes, at) == type;
        return n;
    }
};

TEST_F(mel_media, a_retired_pad_stays_retired_after_a_restart) {
    ASSERT_NO_FATAL_FAILURE(start_with_map());
    const std::uint32_t all = leb(7)->bank_layouts[0].saved_mask;
    ASSERT_EQ(chip_failures(7, {3}), 0);
    EXPECT_EQ(leb(7)->bank_layouts[0].saved_mask, all & ~(1u << 3));
    EXPECT_EQ(leb(7)->bank_layouts[0].mask, all & ~(1u << 3));
    EXPECT_EQ(kind_count(5), 1u);
    EXPECT_EQ(kind_count(0x102), 1u);

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(leb(7)->bank_layouts[0].saved_mask, all & ~(1u << 3));
    EXPECT_EQ(leb(7)->bank_layouts[0].mask, all & ~(1u << 3));
    EXPECT_EQ(leb(6)->bank_layouts[0].saved_mask, all);
    EXPECT_EQ(kind_count(0x102), 1u);
}

TEST_F(mel_media, a_leb_without_enough_pads_is_removed_for_good) {
    ASSERT_NO_FATAL_FAILURE(start_with_map());
    leb(9)->bank_layouts[1].saved_mask = 0;  // the bank already lost every pad
    ASSERT_EQ(chip_failures(9, {0}), 0);
    EXPECT_EQ(leb(9)->reserved, 2);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(leb(9)->reserved, 2);
    EXPECT_EQ(kind_count(0x101), 1u);
}

TEST_F(mel_media, events_are_checked_before_anything_changes) {
    ASSERT_NO_FATAL_FAILURE(start_with_map());
    const std::uint32_t before = map()->entity_count;
    EXPECT_EQ(chip_failures(map()->leb_count, {1}), -22);
    EXPECT_TRUE(logged("ecc event: Invalid LEB"));
    std::vector<std::uint8_t> r(mel_event_record_bytes, 0);
    le_put<std::uint32_t>(r.data(), 4, 9);
    EXPECT_EQ(mel_ecc_event(nd(), r.data()), -22) << "unknown kind";
    le_put<std::uint32_t>(r.data(), 4, 1);
    EXPECT_EQ(mel_ecc_event(nd(), r.data()), 0) << "corrections on no chip";
    EXPECT_EQ(map()->entity_count, before);
}

TEST_F(mel_media, the_upset_limit_refuses_the_1001st_entity_and_keeps_the_log_whole) {
    ASSERT_NO_FATAL_FAILURE(start_with_map());
    map()->defer = 1;  // one write of the map at the end
    for (unsigned i = 0; i < mel_upset_entity_limit; ++i) ASSERT_EQ(upsets(1), 0) << i;
    EXPECT_EQ(upsets(1), -7);
    EXPECT_EQ(nd()->upsets[0], 1001u) << "the counters still grow";
    map()->defer = 0;
    ASSERT_EQ(chip_failures(11, {2}), 0);

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(kind_count(6), mel_upset_entity_limit);
    EXPECT_EQ(kind_count(5), 1u);
    EXPECT_EQ(nd()->upsets[0], 1000u) << "rebuilt from the log";
    EXPECT_EQ(upsets(1), -7);
}

TEST_F(mel_media, the_query_answer_is_sized_exactly) {
    ASSERT_NO_FATAL_FAILURE(start_with_map());
    ASSERT_EQ(chip_failures(12, {4}), 0);
    const std::uint64_t total = lebmap_chain_bytes(map()) + mel_query_header_bytes;
    std::vector<std::uint8_t> out(total);
    EXPECT_EQ(mel_query_build(nd(), "card-id", out.data(), total - 1), total);
    ASSERT_EQ(mel_query_build(nd(), "card-id", out.data(), total), total);
    EXPECT_EQ(le_get<std::uint32_t>(out.data(), 0), total);
    EXPECT_EQ(le_get<std::uint32_t>(out.data(), 20), 4u);
    EXPECT_STREQ(reinterpret_cast<const char*>(out.data() + 28), "card-id");
    EXPECT_EQ(le_get<std::uint32_t>(out.data(), 161), 1u);
    EXPECT_EQ(le_get<std::uint16_t>(out.data(), 165), 5) << "the first entity follows the header";
}

// A copy whose stream holds erased space before its end marker is refused;
// the other copy, as long, is replayed instead.
TEST_F(mel_media, erased_space_inside_a_stream_is_refused) {
    ASSERT_NO_FATAL_FAILURE(start_with_map());
    const std::uint32_t d = lebmap_page_data_bytes(map(), 0, 1);
    std::vector<std::uint8_t> bad(d, 0xFF), good(d, 0xFF);
    for (auto* page : {&bad, &good}) {
        le_put<std::uint16_t>(page->data(), 0, 0x203);
        le_put<std::uint16_t>(page->data(), 2, 12);
        le_put<std::uint64_t>(page->data(), 4, 77);
    }
    // Bad: four bytes of erased space, then an end marker counting 2.
    le_put<std::uint16_t>(bad.data(), 16, 0x321);
    le_put<std::uint16_t>(bad.data(), 18, 8);
    le_put<std::uint32_t>(bad.data(), 20, 2);
    // Good: a second entity, then the marker.
    le_put<std::uint16_t>(good.data(), 12, 0x203);
    le_put<std::uint16_t>(good.data(), 14, 12);
    le_put<std::uint64_t>(good.data(), 16, 78);
    le_put<std::uint16_t>(good.data(), 24, 0x321);
    le_put<std::uint16_t>(good.data(), 26, 8);
    le_put<std::uint32_t>(good.data(), 28, 2);
    ASSERT_EQ(nand_program_page(nd(), 0, 1, bad.data(), d, true), 0);
    ASSERT_EQ(nand_program_page(nd(), 1, 1, good.data(), d, true), 0);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_TRUE(logged("media event log contains unexpected erased space."));
    EXPECT_TRUE(lebmap_present_clean(nd()));
    EXPECT_EQ(map()->entity_count, 2u);
    EXPECT_EQ(kind_count(0x203), 2u);
}

}  // namespace
}  // namespace qvo::driver::test
