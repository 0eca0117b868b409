// Section kinds and element tags of the manufacturing data. Tags are numbered
// per section kind; a tag that only the completeness check looks at is named
// by its number.
#pragma once

#include <cstdint>

namespace qvo::driver {

enum mid_section : std::uint8_t {
    mid_section_product = 1,
    mid_section_board = 2,
    mid_section_controller = 3,
    mid_section_adapter = 4,
    mid_section_nand = 5,
};

// The only section format the parser reads.
inline constexpr std::uint8_t mid_section_format = 2;

enum mid_product_tag : std::uint8_t {
    mid_product_name = 1,
    mid_product_tag_2 = 2,
    mid_product_tag_3 = 3,
    mid_product_tag_4 = 4,
    mid_product_text6 = 6,
    mid_product_text9 = 9,
    mid_product_text10 = 10,
    mid_product_min_driver_version = 11,  // "major.minor.micro"
    mid_product_min_power = 12,           // mW
    mid_product_uuid = 13,
    mid_product_max_throttle = 14,  // mW; 21,000 means none
};

enum mid_board_tag : std::uint8_t {
    mid_board_serial = 1,
    mid_board_tag_2 = 2,
    mid_board_type = 3,
    mid_board_tag_4 = 4,
    mid_board_pcie_bandwidth = 6,  // MB/s
    mid_board_power_cut = 7,       // power-cut capability 0..2
    mid_board_tag_8 = 8,
    mid_board_min_fan_rpm = 11,
};

enum mid_controller_tag : std::uint8_t {
    mid_controller_default_capacity = 1,  // units of 10^6 bytes
    mid_controller_sector_size = 2,
    mid_controller_rated_endurance = 3,
    mid_controller_two_plane = 4,
    mid_controller_block_range_base = 11,
    mid_controller_block_range_count = 12,
    mid_controller_temp_range = 13,  // degrees C
    mid_controller_byte14 = 14,
    mid_controller_nand_module_mask = 15,
    mid_controller_bank_limit = 19,
    mid_controller_nand_if_word1 = 20,
    mid_controller_nand_if_word2 = 21,
    mid_controller_nand_if_word3 = 22,
    mid_controller_max_capacity = 23,
    mid_controller_pads_per_bank = 25,
    mid_controller_physical_banks = 26,  // 4 or 8
    mid_controller_dies_per_target = 27,  // 1 or 2
    mid_controller_ecc_blocks_per_sector = 28,
    mid_controller_calibration = 29,              // one value per pad
    mid_controller_calibration_sample_rate = 30,  // Hz
    mid_controller_mark31 = 31,
};

enum mid_adapter_tag : std::uint8_t {
    mid_adapter_external_power_override = 1,
};

enum mid_nand_tag : std::uint8_t {
    mid_nand_equalization1 = 7,
    mid_nand_equalization2 = 8,
    mid_nand_read_count_step = 10,   // x 10,000 reads
    mid_nand_read_count_limit = 11,  // x 10,000 reads
    mid_nand_tag_12 = 12,
    mid_nand_tag_13 = 13,
    mid_nand_tag_14 = 14,
    mid_nand_flag15 = 15,
    mid_nand_flag17 = 17,
    mid_nand_worn_ranges = 18,  // {first block, count} u16 pairs
    mid_nand_byte19 = 19,
    mid_nand_id = 20,         // 1..8 identity bytes
    mid_nand_signature = 21,  // 4 bytes
};

}  // namespace qvo::driver
