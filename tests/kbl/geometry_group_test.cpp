// The geometry group as the library reads it from the media-geometry
// request: every field at its offset, the derived physical size and
// percentages, the flags that are 1 only for the value 1, and a card that
// answers no geometry.
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "kbl/kbl.h"

namespace kbl {
namespace {

using geometry_group = test::typical_device;

std::vector<std::uint8_t> geometry(std::uint8_t codeword, std::uint8_t controller, std::uint8_t correction)
{
    return test::record_builder(320)
        .at<std::uint16_t>(32, 300)
        .at<std::uint32_t>(36, 2)
        .at<std::uint32_t>(48, 8)
        .at<std::uint32_t>(52, 29)
        .at<std::uint32_t>(56, 1)
        .at<std::uint32_t>(60, 30)
        .at<std::uint64_t>(80, 123456789ull)
        .at<std::uint64_t>(96, 223456789ull)
        .at<std::uint32_t>(112, 2048)
        .at<std::uint32_t>(124, 16384)
        .at<std::uint32_t>(128, 1216)
        .at<std::uint32_t>(132, 475136)
        .at<std::uint32_t>(136, 510400)
        .at<std::uint32_t>(168, 1024)
        .at<std::uint32_t>(172, 1100)
        .at<std::uint32_t>(188, 3)
        .at<std::uint32_t>(236, 750)
        .at<std::uint32_t>(240, 1025)
        .at<std::uint32_t>(244, 125)
        .at<std::uint8_t>(24, codeword)
        .at<std::uint8_t>(25, controller)
        .at<std::uint8_t>(26, correction);
}

TEST_F(geometry_group, every_field_comes_from_its_offset)
{
    card().answer(1, geometry(1, 1, 1));
    fresh();
    EXPECT_EQ(kbl_total_leb_count(h, nullptr), 300u);
    EXPECT_EQ(kbl_geom_num_planes(h, nullptr), 2u);
    EXPECT_EQ(kbl_geom_num_banks(h, nullptr), 8u);
    EXPECT_EQ(kbl_geom_num_data_pads(h, nullptr), 29u);
    EXPECT_EQ(kbl_geom_num_parity_pads(h, nullptr), 1u);
    EXPECT_EQ(kbl_geom_num_total_pads(h, nullptr), 30u);
    EXPECT_EQ(kbl_geom_block_max_bytes(h, nullptr), 123456789ull);
    EXPECT_EQ(kbl_geom_block_max_bytes_raw(h, nullptr), 223456789ull);
    EXPECT_EQ(kbl_geom_block_num_pages(h, nullptr), 2048u);
    EXPECT_EQ(kbl_geom_physical_page_size(h, nullptr), 16384u);
    EXPECT_EQ(kbl_geom_physical_page_oob_size(h, nullptr), 1216u);
    EXPECT_EQ(kbl_geom_page_max_bytes(h, nullptr), 475136u);
    EXPECT_EQ(kbl_geom_page_max_bytes_raw(h, nullptr), 510400u);
    EXPECT_EQ(kbl_ecc_chunk_data_size_bytes(h, nullptr), 1024u);
    EXPECT_EQ(kbl_ecc_chunk_size_bytes(h, nullptr), 1100u);
    EXPECT_EQ(kbl_geom_num_slices(h, nullptr), 1u);
    EXPECT_EQ(kbl_physical_size_bytes(h, nullptr), 300ull * 123456789ull);
    EXPECT_FLOAT_EQ(kbl_reduced_write_threshold_percent(h, nullptr), 7.5f);
    EXPECT_FLOAT_EQ(kbl_reserve_warning_threshold_percent(h, nullptr), 10.25f);
    EXPECT_FLOAT_EQ(kbl_readonly_threshold_percent(h, nullptr), 1.25f);
    EXPECT_EQ(kbl_geom_ecc_codeword_geometry(h, nullptr), 1u);
    EXPECT_EQ(kbl_geom_vstripe_size_codewords(h, nullptr), 3u);
    EXPECT_EQ(kbl_nand_controller_type(h, nullptr), 1u);
    EXPECT_EQ(kbl_ecc_correction_method(h, nullptr), 1u);
}

TEST_F(geometry_group, the_three_kind_bytes_count_only_the_value_one)
{
    card().answer(1, geometry(2, 2, 0));
    fresh();
    EXPECT_EQ(kbl_geom_ecc_codeword_geometry(h, nullptr), 0u);
    EXPECT_FALSE(kbl_has_geom_vstripe_size_codewords(h, nullptr));
    EXPECT_EQ(kbl_nand_controller_type(h, nullptr), 0u);
    EXPECT_EQ(kbl_ecc_correction_method(h, nullptr), 0u);
}

TEST_F(geometry_group, a_card_without_geometry_has_none_of_its_attributes)
{
    card().fail(1, 2);  // the driver's "no such device" for a card without a geometry record
    fresh();
    qvo_error e{};
    EXPECT_FALSE(kbl_has_total_leb_count(h, &e));
    EXPECT_NE(e.code, 0u);
    EXPECT_FALSE(kbl_has_geom_num_banks(h, nullptr));
    EXPECT_FALSE(kbl_has_physical_size_bytes(h, nullptr));
}

}  // namespace
}  // namespace kbl
