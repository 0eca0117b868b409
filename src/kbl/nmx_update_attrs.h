// Attribute numbers of the firmware-update operation, and the card registers
// and NOR places it uses; shared by its plan, run and exports.
#pragma once

#include <cstdint>

namespace kbl::update_attr {

enum : std::uint32_t {
    adaptpdi_result = 183,
    attached_update_enabled = 184,
    bypass_check = 185,
    controller_after_ver = 186,
    controller_before_ver = 187,
    ctrlpdi_result = 188,
    ecc1_after_ver = 189,
    ecc1_before_ver = 190,
    ecc1_nor_supported = 191,
    ecc1_result = 192,
    forcing_downgrade = 193,
    fpga_result = 194,
    fw_after_major_ver = 195,
    fw_after_micro_ver = 196,
    fw_after_minor_ver = 197,
    fw_after_revision = 198,
    fw_before_major_ver = 199,
    fw_before_micro_ver = 200,
    fw_before_minor_ver = 201,
    fw_before_revision = 202,
    nce_after_ver = 203,
    nce_before_ver = 204,
    nce_nor_supported = 205,
    nce_result = 206,
    nor_address = 207,
    optrom_arch = 208,
    optrom_nor_address = 209,
    optrom_result = 210,
    override_part_number = 211,
    part_number = 212,
    pretend = 213,
    program_adaptpdi = 214,
    program_ctrlpdi = 215,
    program_ecc1 = 216,
    program_fpga = 217,
    program_nce = 218,
    program_optrom = 219,
    program_smp = 220,
    program_smpbase = 221,
    program_version = 222,
    smp_result = 223,
    smpadapt_after_ver = 224,
    smpadapt_before_ver = 225,
    smpbase_result = 226,
    smpctrl_after_ver = 227,
    smpctrl_before_ver = 228,
    uefi_after_ver = 229,
    uefi_before_ver = 230,
    version_result = 231,
    virtual_controller_convert = 232,
    wipe_optrom = 233,
};

inline constexpr std::uint32_t first = 183, last = 233;
inline constexpr std::uint32_t text_room = 65;  // version texts and part numbers

}  // namespace kbl::update_attr

namespace kbl::update_reg {

// Registers, as offsets in the controller block (nor_window.h adds its base).
enum : std::uint32_t {
    features = 0x1200,          // low seven bits 7: bytecode blocks and a version record in NOR
    running_version = 0x1208,   // the running image's packed version
    running_revision = 0x120C,  // and its revision
    previous_version = 0x1258,  // the version before a new version record
    previous_revision = 0x1268,
    version_written = 0x125C,  // 1 after a version record was written
    update_running = 0x1264,   // bit 0 while an update runs
};

// Flash semaphore leases: reads, and stages that write the NOR flash.
inline constexpr std::uint32_t read_lease = 19535000;
inline constexpr std::uint32_t program_lease = 1172100000;
// Where the NCE and ECC1 bytecode blocks live unless the archive says.
inline constexpr std::uint32_t bytecode_area = 0x1F80000;

}  // namespace kbl::update_reg
