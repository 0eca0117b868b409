// What one simulated card is: its PCI identity, controller registers,
// firmware, management processors, manufacturing data and sensor readings.
// A description file (JSON) may set any field; every field has a sound
// default, so an empty file (or none) gives a healthy card.
//
// Fault scripts change a description into one that takes a known bring-up
// path: "lost_bus", "incompatible_firmware", "fallback_firmware", "poisoned_firmware", "no_smp",
// "smp_silent", "smp_boot_loader", "broken_mid", "unsupported_nand",
// "incomplete_reset", and for channel configuration "power_good_lost",
// "nand_clock_unlocked", "fpga_supply_low", "pad_geometry", "no_banks",
// "bank_gap", "write_protected", "nand_id_mismatch", "mid_banks_mismatch",
// "banks_not_power_of_two", "block_range_short", "block_range_past_end",
// for the media "bad_pad", "read_error", "stuck_request", "power_cut", and
// for the NOR flash "nor_erase_failure", "nor_program_failure",
// "nor_stuck_busy", "nor_locked_block", "nor_verify_glitch".
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvo::card {

struct card_description {
    std::string location = "0000:05:00.0";
    std::uint16_t vendor_id = 0x1C2F;
    std::uint16_t device_id = 0x1005;
    std::uint16_t subsystem_vendor_id = 0x1C2F;
    std::uint16_t subsystem_id = 0x1010;

    std::uint8_t hardware_code = 7;
    std::uint8_t queue_field = 4;           // bits 8-11 of the queue geometry register
    std::uint32_t firmware_version = 0x801C28;  // 8.7.40
    std::uint32_t build_word = 0x00012345;
    bool incomplete_reset = false;
    bool fallback_firmware = false;  // the board runs its fallback image
    int core_temperature_c = 45;  // the controller's core temperature register
    bool lost_bus = false;

    // Management processor: fitted (capability bit 28), and how it answers:
    // "run", "boot_loader" (two-wire boot address only, no protocol) or
    // "silent" (runs, but never answers the protocol).
    bool smp_fitted = true;
    std::string smp_mode = "run";
    std::uint32_t smp_app_version = 0x02010300;
    std::uint32_t smp_boot_version = 0x01000200;

    // Manufacturing data.
    std::string product_name = "Tarvex Duo 1600";
    std::string product_number = "TVX-1600";
    std::string part_number = "TVX-1600_A";  // the product record's part number (tag 4)
    std::string oem_serial_number = "OS1416G0101";  // the reseller's own serial; empty: none
    std::string uuid = "3f2c9a61-5d4e-4b7a-9c1e-0a8b7c6d5e4f";
    std::string min_driver_version = "4.0.0";
    std::string board_serial = "1416G0101";
    std::string adapter_serial = "104729";
    std::uint16_t board_type = 6;       // the controller board
    std::uint16_t adapter_board_type = 1;
    std::uint32_t capacity_mb = 1600000;
    std::uint32_t max_capacity_mb = 1800000;
    std::uint32_t sector_size = 512;
    std::uint32_t endurance = 22000;
    std::uint32_t banks = 8;
    std::uint32_t pads_per_bank = 24;
    std::uint8_t nand_module_mask = 0x07;
    std::uint8_t nand_present_mask = 0x07;  // modules the controller's processor reports
    std::vector<std::uint8_t> nand_id = {0x2C, 0x84, 0x64, 0x3C, 0xA5};
    bool broken_mid = false;

    // What channel configuration reads (config_registers.h). Pad counts of 0
    // follow pads_per_bank: reported pads = pads_per_bank, data pads one
    // fewer.
    bool power_good = true;              // 0x2204 bit 3
    bool nand_clock_locked = true;       // 0x2204 bit 31
    std::uint32_t reported_pads = 0;     // 0x1204 bits 4-11
    std::uint32_t data_pads = 0;         // 0x124C
    std::uint32_t buffer_depth = 256;          // 0x1240, bytes
    std::uint32_t ecc_alignment_bits = 4096;   // 0x1244
    std::uint32_t fpga_core_code = 21845;      // 0x1318, about 1.0 V
    std::uint32_t fpga_aux_code = 39321;       // 0x131C, about 1.8 V
    std::uint32_t silent_banks = 0;            // banks that never run a command
    std::uint32_t write_protected_pads = 0;    // pads reporting status 0x40 in every bank
    std::vector<std::uint8_t> pad_nand_id;     // the pads' identity; empty: nand_id
    // Manufacturing data: bank limit (0: banks) and exposed block range.
    std::uint32_t bank_limit = 0;
    std::uint16_t block_range_base = 0;
    std::uint16_t block_range_count = 0xFFFF;
    std::uint8_t two_plane_request = 2;        // 0 off, 1 on, 2 as the buffer allows
    std::uint32_t dies_per_target = 1;

    // NAND media (nand_array.h, nand_executor.h): the pad page geometry,
    // where the media live (empty: <state folder>/cards/<board serial>) and
    // media faults by {bank, pad}.
    std::uint32_t nand_row_bits = 11;
    std::uint32_t nand_page_bits = 9;
    std::uint32_t nand_page_bytes = 16384;
    std::uint32_t nand_spare_bytes = 1216;
    std::string media_folder;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bad_pads;         // erase and program fail, reads uncorrectable
    std::vector<std::pair<std::uint32_t, std::uint32_t>> unreadable_pads;  // reads uncorrectable
    std::uint32_t stuck_requests = 0;  // the first n tagged commands never complete
    bool programs_unreported = false;  // programs never reported, so never durable
    // Power-cut flush in the boards' factory data: 0 none, 1 when the
    // hold-up capacitor's code (0x1338) is in its window, 2 always. With it,
    // every page whose data the card accepted survives a power cut.
    std::uint8_t power_cut_capability = 2;

    // NOR flash (nor_part.h): the part's identifier and scripted faults.
    std::uint16_t nor_part_id = 0x887E;
    bool nor_erase_fails = false;
    bool nor_program_fails = false;
    bool nor_stuck_busy = false;
    std::uint32_t nor_locked_block = 0xFFFFFFFF;  // byte address inside the block
    unsigned nor_verify_glitches = 0;

    // Sensor readings by id (tenths of a degree, millivolts or milliamps, rpm).
    std::map<std::uint8_t, std::int32_t> adapter_temperatures = {{128, 453}};
    std::map<std::uint8_t, std::int32_t> controller_temperatures = {{137, 400}, {138, 420}, {139, 0}};
    std::map<std::uint8_t, std::int32_t> power = {{29, 12100}, {30, 1500}};
    std::map<std::uint8_t, std::int32_t> fans = {{0, 2400}};
};

// The default description of the host's card `number` (0 first): card 0 is
// the plain default; each later card is another board of the same kind,
// with its own board, adapter and reseller serials and its own UUID (the
// trailing number of each counted on by `number`), and so its own media
// folder.
card_description default_card_description(unsigned number);

// Packs "major.minor.micro" as the firmware version register does.
std::uint32_t firmware_version_pack(unsigned major, unsigned minor, unsigned micro);

// Applies a named fault script; throws std::invalid_argument for an unknown name.
void apply_fault_script(card_description& description, const std::string& name);

// Reads a description file. Unknown keys and ill-typed values are errors
// (std::runtime_error naming the key), so a typo never passes unnoticed.
// The key "faults" lists fault scripts applied after the other keys.
card_description load_card_description(const std::filesystem::path& file);
card_description parse_card_description(const std::string& json_text);

}  // namespace qvo::card
