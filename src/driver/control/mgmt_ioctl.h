// The management requests of the control interface: thin copies between the
// caller's record and the card's monitoring and board-management sources
// (controller registers, the management processor's versions, the
// manufacturing data), and the ioctl lock.
//
// Every handler has the control table's shape: it takes the card and the
// caller's buffer address and answers 0 or a negative errno (-14 for a
// failed copy, -22 for a bad field, -6 for a card whose channel has failed,
// -16 for a held lock). Records are the structs of control_api/
// control_records.h. Output records are built whole in driver memory and
// copied out once, so fields not named go back as zero.
//
// Register offsets are relative to the controller register block, like
// every controller register of the driver. The caller-chosen register
// accesses (read and write by offset) are bounded by the block's length in
// the smallest window the driver maps (64 KiB less the block's start) and
// must be 4-byte aligned; 64-bit accesses are the low word, then the high.
//
// Thread safety: no lock of their own. The ioctl lock is changed only by
// atomic compare-and-swap on its count, so two callers never both acquire
// it; the owner is written after the count.
#pragma once

#include <cstdint>

#include "control_api/control_records.h"
#include "driver/control/control_ioctl.h"

namespace qvo::driver {

// Caller-chosen register accesses name offsets in the card's register space
// (BAR 0: controller memory, the queue blocks, the controller register block
// at 0x8000), as the device library computes them; the BAR bounds them.
inline constexpr std::uint32_t mgmt_register_span = 0x20000;

// Lock operations of the ioctl lock request.
enum : std::int32_t {
    mgmt_lock_release = qvo::control_api::lock_release,
    mgmt_lock_acquire = qvo::control_api::lock_acquire,
    mgmt_lock_query = qvo::control_api::lock_query,
    mgmt_lock_clear = qvo::control_api::lock_clear
};

// nr 1: +0 i32 must be 0 or less (-22); out +4 the controller kind (0-3,
// else left as sent), +16 and +20 the NAND interface words, +24/+25/+26
// bits 4, 3 and 7 of the controller configuration register, +32 the 288
// bytes of the card's geometry record (+12 repeats its word at +200). -6
// when the card has no geometry record (its channel gave none).
int mgmt_get_geometry(card_control* card, std::uint64_t user_buffer);
// nr 10: resets the command timeout registers.
int mgmt_reset_timeout_regs(card_control* card, std::uint64_t user_buffer);
// nr 18: the temperature sensors the management processors report, as
// {node kind u8, sensor id u8, 2 zero bytes, value i32 in tenths of a
// degree C} from +8, at most 64, their count at +0.
int mgmt_get_sensor_list(card_control* card, std::uint64_t user_buffer);
// nr 25: controller temperatures and voltages, power and thermal figures.
int mgmt_get_sensors(card_control* card, std::uint64_t user_buffer);
// nr 27: the card's labels, serial number, identifier and names.
int mgmt_get_card_info(card_control* card, std::uint64_t user_buffer);
// nr 29: +0 i32 the identified NAND part's row in the part table (-1
// none), +4 u8 the part's device code, +5 its 8 identity bytes.
int mgmt_get_nand_info(card_control* card, std::uint64_t user_buffer);
// nr 30: sixteen zero bytes.
int mgmt_get_reserved30(card_control* card, std::uint64_t user_buffer);
// nr 32: the running firmware's version words and the supported range.
int mgmt_get_fw_version(card_control* card, std::uint64_t user_buffer);
// nr 38: the controller's data block named by the 16-byte key at +0
// (driver/ctrl/data_block.h) goes to +24; +16 and +20 must be 0 (-22). A
// key that names no readable block gives -14. The record goes back whole.
int mgmt_read_data_block(card_control* card, std::uint64_t user_buffer);
// nr 47 and 48: one controller register read or written by offset.
int mgmt_reg_read(card_control* card, std::uint64_t user_buffer);
int mgmt_reg_write(card_control* card, std::uint64_t user_buffer);
// nr 51: the ioctl lock (+0 operation, +4 process id; out +4 the owner).
int mgmt_lock(card_control* card, std::uint64_t user_buffer);
// nr 57: nothing.
int mgmt_nop57(card_control* card, std::uint64_t user_buffer);
// nr 59: +4 the board power in mW.
int mgmt_get_power(card_control* card, std::uint64_t user_buffer);
// nr 60 and 61: the command timeout words.
int mgmt_set_timeout_words(card_control* card, std::uint64_t user_buffer);
int mgmt_get_timeout_words(card_control* card, std::uint64_t user_buffer);
// nr 63: the monitor record's counters 0-7 at +0, 8-13 at +64, 16 and 17
// at +112 and +120.
int mgmt_get_monitor_counters(card_control* card, std::uint64_t user_buffer);
// nr 146: the board microcontroller's version record.
int mgmt_get_smp_version(card_control* card, std::uint64_t user_buffer);

}  // namespace qvo::driver
