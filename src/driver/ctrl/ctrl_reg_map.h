// The controller's register map: offsets in the register block (as
// ctrl_reg_read and ctrl_reg_write take them) of the registers the driver
// reads and writes by name.
#pragma once

#include <cstdint>

namespace qvo::driver {

// Two-wire bus, hardware lock and management link.
inline constexpr std::uint32_t reg_twi = 0x10AC;
inline constexpr std::uint32_t reg_hardware_lock = 0x10D8;  // a non-zero write takes it, 0 releases
inline constexpr std::uint32_t reg_hardware_lease = 0x10DC;
inline constexpr std::uint32_t reg_link_data = 0x1180;
inline constexpr std::uint32_t reg_link_status = 0x1188;

// Identity and firmware.
inline constexpr std::uint32_t reg_hardware_code = 0x1200;  // low 7 bits: the firmware state
inline constexpr std::uint32_t reg_capabilities = 0x1204;
inline constexpr std::uint32_t reg_fw_version = 0x1208;
inline constexpr std::uint32_t reg_build_word = 0x120C;
inline constexpr std::uint32_t reg_configuration = 0x1238;  // queue geometry and ECC engine options
inline constexpr std::uint32_t reg_family_locator = 0x1248;  // the firmware family record's address
inline constexpr std::uint32_t reg_running_fw_version = 0x1258;
inline constexpr std::uint32_t reg_board_info_present = 0x125C;  // 1: the board information block is there
inline constexpr std::uint32_t reg_running_build_word = 0x1268;

// Configuration register bits the media-geometry request reports.
inline constexpr std::uint32_t config_codeword_geometry_bit = 4;
inline constexpr std::uint32_t config_nand_controller_type_bit = 3;
inline constexpr std::uint32_t config_ecc_correction_method_bit = 7;

// The controller's own sensors: a reading in the low half, its peak (or
// the minimum and the peak) in the halves of the pair registers.
inline constexpr std::uint32_t reg_temperature = 0x1314;  // low: now, high: peak
inline constexpr std::uint32_t reg_vccint_average = 0x1318;
inline constexpr std::uint32_t reg_vccaux_average = 0x131C;
inline constexpr std::uint32_t reg_vccint_range = 0x1324;  // low: minimum, high: peak
inline constexpr std::uint32_t reg_vccaux_range = 0x1328;

// Command timeouts: the two timeout control registers, and the two timeout
// words.
inline constexpr std::uint32_t reg_timeout_control0 = 0x2004;
inline constexpr std::uint32_t reg_timeout_control1 = 0x2008;
inline constexpr std::uint32_t reg_timeout_word0 = 0x2584;
inline constexpr std::uint32_t reg_timeout_word1 = 0x2588;

// The NAND bus in manual mode.
inline constexpr std::uint32_t reg_nand_bus = 0x2284;
inline constexpr std::uint32_t reg_nand_data = 0x22A8;

}  // namespace qvo::driver
