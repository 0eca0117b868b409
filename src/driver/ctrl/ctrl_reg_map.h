// The controller's register map: offsets in the register block (as
// ctrl_reg_read and ctrl_reg_write take them) and in a hardware queue's
// block (as ctrl_queue_read and ctrl_queue_write take them), with the bit
// fields the driver uses. Every register the driver touches is named here.
#pragma once

#include <cstdint>

namespace qvo::driver {

// Control and reset.
inline constexpr std::uint32_t reg_control = 0x1000;
inline constexpr std::uint32_t control_reset = 0xFFFFFFFF;  // resets the controller and its queues
inline constexpr std::uint32_t control_queue_setup = 1;     // while the queues are set up
inline constexpr std::uint32_t control_minimal_mark =
    0x20000000;                                            // pulsed when the card runs minimal
inline constexpr std::uint32_t reg_reset_status = 0x2044;  // bit 0: a reset did not complete
inline constexpr std::uint32_t reg_reset_flush = 0x139C;   // 1 then 0 flushes an incomplete reset

// The NAND clock generator's configuration port.
inline constexpr std::uint32_t reg_clock_port_command = 0x1004;
inline constexpr std::uint32_t reg_clock_port_status = 0x1008;
inline constexpr std::uint32_t clock_port_ready = 1u << 16;
inline constexpr std::uint32_t clock_port_locked = 1u << 17;

// Controller memory window: word address, strobe, data (upper half).
inline constexpr std::uint32_t reg_window_data = 0x10A0;
inline constexpr std::uint32_t reg_window_address = 0x10A4;
inline constexpr std::uint32_t reg_window_strobe = 0x10A8;

// The firmware status port: command, then data once bit 9 is set.
inline constexpr std::uint32_t reg_status_port_command = 0x10D0;
inline constexpr std::uint32_t reg_status_port_data = 0x10B0;
inline constexpr std::uint32_t status_port_ready = 1u << 9;

// Two-wire bus, hardware lock and management link.
inline constexpr std::uint32_t reg_twi = 0x10AC;
inline constexpr std::uint32_t reg_queue_mode = 0x10D4;     // 2: several hardware queues
inline constexpr std::uint32_t reg_hardware_lock = 0x10D8;  // a non-zero write takes it, 0 releases
inline constexpr std::uint32_t reg_hardware_lease = 0x10DC;
inline constexpr std::uint32_t reg_link_data = 0x1180;
inline constexpr std::uint32_t reg_link_status = 0x1188;

// The hardware command queue and its DMA engine's three control registers.
inline constexpr std::uint32_t cmd_queue_base_low = 0x1100;
inline constexpr std::uint32_t cmd_queue_base_high = 0x1104;
inline constexpr std::uint32_t cmd_queue_producer = 0x1108;
// A bank's management command registers (+ 32 per bank) and the doorbell.
inline constexpr std::uint32_t bank_command_register = 0x9C;
inline constexpr std::uint32_t bank_doorbell = 0x18C;
inline constexpr std::uint32_t dma_control_registers[3] = {0x110C, 0x1110, 0x1114};

// The controller's event counters: a restart, then eleven counters.
inline constexpr std::uint32_t reg_counter_restart = 0x1118;
inline constexpr std::uint32_t reg_counters = 0x111C;
inline constexpr unsigned counter_count = 11;

// Interrupts: line interrupts (0: no message interrupts), upset clear, the
// mask registers, the ring status and the PCIe link status.
inline constexpr std::uint32_t reg_line_interrupts = 0x1154;
inline constexpr std::uint32_t reg_upset_clear = 0x1080;
inline constexpr std::uint32_t reg_interrupt_mask = 0x2004;
inline constexpr std::uint32_t reg_error_mask = 0x2008;
inline constexpr std::uint32_t reg_interrupt_status = 0x2040;
inline constexpr std::uint32_t reg_link_state = 0x1400;

// Identity and firmware.
inline constexpr std::uint32_t reg_hardware_code = 0x1200;  // low 7 bits: the firmware state
inline constexpr std::uint32_t hardware_code_state_mask = 0x7F;
inline constexpr std::uint32_t hardware_code_multi_queue = 7;  // the state with several queues
inline constexpr std::uint32_t reg_capabilities = 0x1204;
inline constexpr std::uint32_t capability_processor = 1u << 28;  // a management processor is fitted
inline constexpr std::uint32_t reg_fw_version = 0x1208;
inline constexpr std::uint32_t reg_build_word = 0x120C;  // all ones: the card left the bus
inline constexpr std::uint32_t reg_board_revision = 0x1224;
inline constexpr std::uint32_t reg_controller_word0 = 0x122C;
inline constexpr std::uint32_t reg_controller_word1 = 0x1234;
inline constexpr std::uint32_t reg_controller_word2 = 0x1230;
inline constexpr std::uint32_t reg_configuration = 0x1238;  // queue geometry and ECC engine options
inline constexpr std::uint32_t reg_buffer_depth = 0x1240;   // page buffer, bytes
inline constexpr std::uint32_t reg_ecc_alignment = 0x1244;  // bits
inline constexpr std::uint32_t reg_family_locator = 0x1248;  // the firmware family record's address
inline constexpr std::uint32_t reg_data_pads = 0x124C;
inline constexpr std::uint32_t reg_banks = 0x1254;  // low byte per channel, bits 16-31 available
inline constexpr std::uint32_t reg_running_fw_version = 0x1258;
inline constexpr std::uint32_t reg_board_info_present =
    0x125C;  // 1: the board information block is there
inline constexpr std::uint32_t reg_running_build_word = 0x1268;

// Configuration register: the queue count in bits 8-11 (0 meaning 16).
inline constexpr unsigned config_queue_count_shift = 8;
inline constexpr std::uint32_t config_queue_count_mask = 0xF;
// Configuration register bits the media-geometry request reports.
inline constexpr std::uint32_t config_codeword_geometry_bit = 4;
inline constexpr std::uint32_t config_nand_controller_type_bit = 3;
inline constexpr std::uint32_t config_ecc_correction_method_bit = 7;

// The controller's own sensors and alarms: a reading in the low half, its
// peak (or the minimum and the peak) in the halves of the pair registers.
inline constexpr std::uint32_t reg_temperature_threshold = 0x1300;
inline constexpr std::uint32_t reg_capacitor_high = 0x1308;
inline constexpr std::uint32_t reg_capacitor_low = 0x130C;
inline constexpr std::uint32_t reg_temperature = 0x1314;  // low: now, high: peak
inline constexpr std::uint32_t reg_vccint_average = 0x1318;
inline constexpr std::uint32_t reg_vccaux_average = 0x131C;
inline constexpr std::uint32_t reg_vccint_range = 0x1324;  // low: minimum, high: peak
inline constexpr std::uint32_t reg_vccaux_range = 0x1328;
inline constexpr std::uint32_t reg_capacitor = 0x1338;
// The hold-up capacitor's healthy window (codes of reg_capacitor), and the
// wider one of a card whose capacitor board is fitted.
inline constexpr std::uint32_t capacitor_window_low = 0x51C0, capacitor_window_high = 0x6A00;
inline constexpr std::uint32_t capacitor_wide_low = 0x4A00, capacitor_wide_high = 0x71C0;
inline constexpr std::uint32_t reg_power_status = 0x2204;
inline constexpr std::uint32_t power_good = 1u << 3;
inline constexpr std::uint32_t power_bad_no_flush = 1u << 15;
inline constexpr std::uint32_t nand_clock_locked = 1u << 31;

// Power-cut flush and the write path: the flush mask and its switch, the
// priming mask, the write-path span.
inline constexpr std::uint32_t reg_powercut_mask = 0x1380;
inline constexpr std::uint32_t reg_powercut_enable = 0x1388;
inline constexpr std::uint32_t reg_prime_mask = 0x1394;
inline constexpr std::uint32_t reg_write_span = 0x1398;

// The NAND channel.
inline constexpr std::uint32_t reg_channel_mode = 0x2000;
inline constexpr std::uint32_t reg_channel_options = 0x200C;
inline constexpr std::uint32_t channel_option_ecc = 1u << 2;
inline constexpr std::uint32_t reg_nand_select = 0x2010;
inline constexpr std::uint32_t reg_pad_groups = 0x2038;
inline constexpr std::uint32_t reg_total_pads = 0x203C;
inline constexpr std::uint32_t reg_sector_bytes = 0x2048;
inline constexpr std::uint32_t reg_sector_data_bytes = 0x204C;
inline constexpr std::uint32_t reg_sector_mask = 0x2050;
inline constexpr std::uint32_t reg_channel_clear_first =
    0x2218;  // eight registers cleared at set-up
inline constexpr std::uint32_t reg_channel_clear_last = 0x2234;
inline constexpr std::uint32_t reg_bank_enable = 0x25D0;
inline constexpr std::uint32_t reg_bank_config = 0x25D4;
inline constexpr std::uint32_t reg_timing_apply = 0x25D8;

// NAND bus timing (in NAND clock ticks).
inline constexpr std::uint32_t reg_t_ce_a = 0x2238;
inline constexpr std::uint32_t reg_t_ce_b = 0x223C;
inline constexpr std::uint32_t reg_t_cmd_00 = 0x2240;
inline constexpr std::uint32_t reg_t_cmd_a = 0x2244;
inline constexpr std::uint32_t reg_t_cmd_b = 0x2248;
inline constexpr std::uint32_t reg_t_read_00 = 0x224C;
inline constexpr std::uint32_t reg_t_read_a = 0x2250;
inline constexpr std::uint32_t reg_t_read_b = 0x2254;
inline constexpr std::uint32_t reg_t_select = 0x2258;
inline constexpr std::uint32_t reg_t_write_a = 0x225C;
inline constexpr std::uint32_t reg_t_write_b = 0x2260;
inline constexpr std::uint32_t reg_t_addr_a = 0x2264;
inline constexpr std::uint32_t reg_t_addr_b = 0x2268;
inline constexpr std::uint32_t reg_t_cad = 0x226C;
inline constexpr std::uint32_t reg_t_bus_hold = 0x25BC;
inline constexpr std::uint32_t reg_t_ccs = 0x25C0;
inline constexpr std::uint32_t reg_t_misc = 0x25C4;
inline constexpr std::uint32_t reg_t_data_busy = 0x25C8;
inline constexpr std::uint32_t reg_t_delay = 0x2610;
inline constexpr std::uint32_t reg_t_feature = 0x2614;
inline constexpr std::uint32_t reg_t_adl2 = 0x2618;
inline constexpr std::uint32_t reg_t_preamble = 0x261C;
inline constexpr std::uint32_t reg_t_adl = 0x2620;
// Array times and their time-outs.
inline constexpr std::uint32_t reg_time_read = 0x2580;
inline constexpr std::uint32_t reg_time_program = 0x2584;
inline constexpr std::uint32_t reg_time_erase = 0x2588;
inline constexpr std::uint32_t reg_time_fourth = 0x258C;
inline constexpr std::uint32_t reg_time_status = 0x2590;
inline constexpr std::uint32_t reg_timeout_read = 0x2594;
inline constexpr std::uint32_t reg_timeout_program = 0x2598;
inline constexpr std::uint32_t reg_timeout_erase = 0x259C;
// The equalization registers (controllers that report them).
inline constexpr std::uint32_t reg_equalization[5] = {0x2600, 0x2604, 0x2608, 0x260C, 0x2638};

// The NAND bus in manual mode.
inline constexpr std::uint32_t reg_nand_manual = 0x2280;
inline constexpr std::uint32_t reg_nand_bus = 0x2284;
inline constexpr std::uint32_t reg_nand_data = 0x22A8;

// The ECC engine: encoder (write path) and decoder (read path).
inline constexpr std::uint32_t reg_encoder_fill[4] = {0x4080, 0x4084, 0x4088, 0x408C};
inline constexpr std::uint32_t reg_encoder_offset = 0x4208;
inline constexpr std::uint32_t reg_encoder_alignment_units = 0x4210;
inline constexpr std::uint32_t reg_encoder_units = 0x4288;
inline constexpr std::uint32_t reg_encoder_control = 0x428C;
inline constexpr std::uint32_t reg_encoder_matrix_data = 0x42A0;
inline constexpr std::uint32_t reg_encoder_matrix_select = 0x42A4;
inline constexpr std::uint32_t reg_encoder_table = 0x42A8;
inline constexpr std::uint32_t reg_decoder_offset = 0x6088;
inline constexpr std::uint32_t reg_decoder_alignment_units = 0x608C;
inline constexpr std::uint32_t reg_decoder_mode = 0x6100;
inline constexpr std::uint32_t reg_decoder_pad_select = 0x6104;
inline constexpr std::uint32_t reg_decoder_enable = 0x6198;
inline constexpr std::uint32_t reg_decoder_codeword_report = 0x6384;
inline constexpr std::uint32_t reg_decoder_units = 0x6388;  // units, and the strength in bits 16-23
inline constexpr std::uint32_t reg_decoder_control = 0x638C;
inline constexpr std::uint32_t reg_decoder_table = 0x63A8;
inline constexpr std::uint32_t ecc_control_reset = 1u << 0;
inline constexpr std::uint32_t ecc_control_run = 1u << 1;
inline constexpr std::uint32_t decoder_control_strength = 1u << 4;
inline constexpr std::uint32_t decoder_control_pads = 0x3F00;  // total pads - 1

// A hardware queue's block.
inline constexpr std::uint32_t qreg_control = 0x00;  // 2: enabled
inline constexpr std::uint32_t qreg_receive_mode = 0x04;
inline constexpr std::uint32_t qreg_reset = 0x08;     // 0x80000000 then 0
inline constexpr std::uint32_t qreg_start = 0x14;     // 0 at channel start
inline constexpr std::uint32_t qreg_status = 0x24;    // 0 at channel configuration
inline constexpr std::uint32_t qreg_consumed = 0x28;  // consumed words; bit 31 keeps it masked
inline constexpr std::uint32_t ring_base_low = 0x30;
inline constexpr std::uint32_t ring_base_high = 0x34;
inline constexpr std::uint32_t qreg_kick = 0x64;  // 1 nudges the queue

}  // namespace qvo::driver
