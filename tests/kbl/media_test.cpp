// Geometry, LEB counts, format, reserve and the packet budget.
#include <gtest/gtest.h>

#include <vector>

#include "device_fixture.h"
#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "kbl/packet_budget.h"

namespace kbl {
namespace {

using media = test::typical_device;

TEST_F(media, geometry) {
    fresh();
    EXPECT_EQ(kbl_total_leb_count(h, nullptr), 100u);
    EXPECT_EQ(kbl_geom_num_banks(h, nullptr), 4u);
    EXPECT_EQ(kbl_geom_num_slices(h, nullptr), 1u);
    EXPECT_EQ(kbl_physical_size_bytes(h, nullptr), 100ull * (16ull << 20));
    EXPECT_FLOAT_EQ(kbl_reduced_write_threshold_percent(h, nullptr), 5.0f);
    EXPECT_FLOAT_EQ(kbl_readonly_threshold_percent(h, nullptr), 2.0f);
    EXPECT_FALSE(kbl_has_geom_vstripe_size_codewords(h, nullptr));  // not a striped layout
    EXPECT_EQ(card().asked[1], 1);
}

TEST_F(media, leb_counts_with_and_without_metadata) {
    card().answer(28, test::record_builder(80)
                          .at<std::uint16_t>(44, 2).at<std::uint32_t>(48, 90)
                          .at<std::uint16_t>(52, 92).at<std::uint32_t>(56, 0));
    card().handlers[114] = [](std::uint8_t* r, std::uint32_t) {
        const std::uint32_t n = get<std::uint32_t>(r, 8);
        put<std::uint32_t>(r, 12, n >= 9 ? n - 9 : 0);  // nine retired blocks among the data blocks
        return 0u;
    };
    fresh();
    EXPECT_EQ(kbl_total_data_leb_count(h, nullptr), 90u);
    EXPECT_EQ(kbl_good_data_leb_count(h, nullptr), 81u);
    EXPECT_FLOAT_EQ(kbl_good_data_leb_pct(h, nullptr), 90.0f);
    EXPECT_FLOAT_EQ(kbl_good_metadata_leb_pct(h, nullptr), 100.0f);
}

// A count the driver refuses is no count: the good counts, their sum and
// percents stay absent and the group reports the refusal, instead of a
// negative errno read as some four billion good blocks.
TEST_F(media, a_refused_good_leb_count_is_not_stored) {
    // The data count (first LEB 2) or the metadata count (first LEB 92) is refused.
    for (const std::uint16_t refused_first : {std::uint16_t{2}, std::uint16_t{92}}) {
        SCOPED_TRACE(refused_first);
        card().answer(28, test::record_builder(80)
                              .at<std::uint16_t>(44, 2).at<std::uint32_t>(48, 90)
                              .at<std::uint16_t>(52, 92).at<std::uint32_t>(56, 8));
        card().handlers[114] = [refused_first](std::uint8_t* r, std::uint32_t) {
            if (get<std::uint16_t>(r, 4) == refused_first) return 87u;  // invalid parameter
            put<std::uint32_t>(r, 12, get<std::uint32_t>(r, 8) - 1);
            return 0u;
        };
        fresh();
        qvo_error e{};
        EXPECT_FALSE(kbl_has_good_data_leb_count(h, &e));
        EXPECT_EQ(e.code, 36u) << e.message;
        EXPECT_FALSE(kbl_has_total_good_leb_count(h, nullptr));
        EXPECT_FALSE(kbl_has_good_metadata_leb_pct(h, nullptr));
        EXPECT_NE(kbl_good_metadata_leb_count(h, nullptr), 0xFFFFFFEAu);
        EXPECT_NE(kbl_good_data_leb_count(h, nullptr), 0xFFFFFFEAu);
    }
}

TEST_F(media, format_information) {
    card().answer(77, test::record_builder(48)
                          .at<std::uint16_t>(0, 3)
                          .at<std::uint8_t>(2, 1)
                          .at<std::uint8_t>(3, 1)
                          .at<std::uint32_t>(8, 0x01234567)
                          .at<std::uint16_t>(12, 0x89AB)
                          .at<std::uint16_t>(14, 0xCDEF)
                          .at<std::uint8_t>(16, 0x10)
                          .at<std::uint8_t>(23, 0xFE)
                          .at<std::uint32_t>(24, 512)
                          .at<std::uint64_t>(32, 1953125000ull));
    fresh();
    EXPECT_STREQ(kbl_format_uuid(h, nullptr), "01234567-89ab-cdef-1000-0000000000fe");
    EXPECT_EQ(kbl_size_bytes(h, nullptr), 1000000000000ull);
    EXPECT_EQ(kbl_prealloc_ram_required_mb(h, nullptr), 29728u);
    EXPECT_EQ(kbl_eb_index_type(h, nullptr), 1u);

    card().answer(77, test::record_builder(48).at<std::uint32_t>(24, 512));
    fresh();
    EXPECT_EQ(kbl_sector_size_bytes(h, nullptr), 512u);
    EXPECT_FALSE(kbl_has_size_bytes(h, nullptr));
    EXPECT_FALSE(kbl_has_format_version(h, nullptr));
}

TEST(packet_budget, of_a_small_geometry) {
    std::vector<std::uint8_t> g(320, 0);
    put<std::uint16_t>(g.data(), 32, 10);
    put<std::uint64_t>(g.data(), 80, 1u << 20);
    put<std::uint32_t>(g.data(), 168, 1024);
    put<std::uint32_t>(g.data(), 188, 2);
    put<std::uint32_t>(g.data(), 216, 512);
    put<std::uint32_t>(g.data(), 236, 100);
    put<std::uint32_t>(g.data(), 244, 50);
    put<std::uint32_t>(g.data(), 248, 1000);
    g[269] = 0;
    // d = 512, g = 5, A = max(5120, 3072) = 5120, q = (5119 + 4096) / 4096 = 2,
    // m = 20, L = (1048576 - 10240 - 8192) / 512 = 2012, P = 2009.
    const auto plain = packet_budget(g.data(), 0, 1000, 0);
    EXPECT_EQ(plain.max_physical, 20090u);
    EXPECT_EQ(plain.required, 20090u * 9000 / 10000 - 2 * 2009);
    EXPECT_EQ(plain.write_reduced_threshold, 1000u * 10100 / 10000);
    EXPECT_EQ(plain.read_only_threshold, 1000u * 10050 / 10000);
    const auto indexed = packet_budget(g.data(), 512, 1000, 1);
    EXPECT_EQ(indexed.write_reduced_threshold, (1000u + 16) * 10100 / 10000);
    // A geometry without codewords holds nothing rather than dividing by zero.
    std::vector<std::uint8_t> empty(320, 0);
    EXPECT_EQ(packet_budget(empty.data(), 0, 1000, 0).max_physical, 0u);
}

TEST_F(media, reserve_status_at_the_threshold) {
    card().answer(77, test::record_builder(48).at<std::uint16_t>(0, 1).at<std::uint32_t>(24, 512).at<std::uint64_t>(32, 1000));
    const auto budget = [&] {
        std::uint8_t r[320] = {};
        card().handlers[1](r, 320);
        return packet_budget(r, 512, 1000, 0);
    }();
    card().answer(110, test::record_builder(16).at<std::uint64_t>(0, budget.write_reduced_threshold)
                           .at<std::uint8_t>(8, 1).at<std::uint8_t>(10, 37));
    fresh();
    EXPECT_FLOAT_EQ(kbl_reserve_space_pct(h, nullptr), 0.0f);
    EXPECT_EQ(kbl_reserve_status(h, nullptr), 2u);
    EXPECT_FLOAT_EQ(kbl_active_media_pct(h, nullptr), 37.0f);
    EXPECT_EQ(kbl_current_warnings(h, nullptr) & 0x1000u, 0x1000u);
}

TEST_F(media, groomer_needs_an_attached_device) {
    card().answer(99, test::record_builder(48).at<std::uint8_t>(0, 1).at<std::int32_t>(4, 3).at<std::int32_t>(36, -250));
    card().answer(21, test::state_record(1));
    fresh();
    qvo_error e{};
    EXPECT_FALSE(kbl_has_groomer_enabled(h, &e));
    EXPECT_EQ(e.code, 8u);
    card().answer(21, test::state_record(6));  // the state is read anew: no cache clearing needed
    EXPECT_EQ(kbl_groomer_state(h, nullptr), 3u);
    EXPECT_FLOAT_EQ(kbl_groomer_effectiveness_avg_a(h, nullptr), -2.5f);
}

TEST_F(media, nand_maker) {
    // The record names the identified part's row and the identity it matched.
    struct row {
        std::int32_t part;
        std::uint8_t code;
        int maker;
    };
    for (const row& r : {row{0, 0x2C, 0}, row{7, 0x45, 5}, row{3, 0x77, -1}, row{-1, 0x2C, -1}}) {
        card().answer(29, test::record_builder(16).at<std::int32_t>(0, r.part).at<std::uint8_t>(4, 0xD7)
                              .at<std::uint8_t>(5, r.code));
        fresh();
        EXPECT_EQ(kbl_has_nand_mfr(h, nullptr), r.maker >= 0);
        if (r.maker >= 0) {
            EXPECT_EQ(kbl_nand_mfr(h, nullptr), static_cast<std::uint64_t>(r.maker));
        }
        EXPECT_EQ(kbl_nand_device_id(h, nullptr), 0xD7);
    }
}

}  // namespace
}  // namespace kbl

namespace kbl {
namespace {

TEST_F(media, leb_map_text) {
    card().answer(1, test::record_builder(320)
                         .at<std::uint16_t>(32, 2)
                         .at<std::uint32_t>(36, 2)
                         .at<std::uint32_t>(48, 1)
                         .at<std::uint32_t>(60, 2));
    card().handlers[5] = [](std::uint8_t* r, std::uint32_t) {
        if (get<std::uint16_t>(r, 4) == 1) return 5u;
        // Bank 0's two plane slots, where the driver writes them.
        put<std::uint32_t>(r, 8, 2);
        put<std::uint32_t>(r, 12, 0x3);
        put<std::uint32_t>(r, 16, 0x1);
        return 0u;
    };
    fresh();
    EXPECT_STREQ(kbl_leb_mapping(h, nullptr),
                 "    Bank |   0   0   0   0\n"
                 "   Plane |   0   0   1   1\n"
                 "     Pad |   0   1   0   1\n"
                 "    Chip |   0   1   2   3\n"
                 "--------------------------\n"
                 "     0 ! |   1   1   1   0\n"
                 "     1 unavailable (Permission denied)\n");
    EXPECT_EQ(card().asked[5], 2);
    kbl_leb_mapping(h, nullptr);
    EXPECT_EQ(card().asked[5], 4);  // rebuilt at every access
}

}  // namespace
}  // namespace kbl
