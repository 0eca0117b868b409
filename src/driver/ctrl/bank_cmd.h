// Direct management commands to the controller's banks: entries appended to
// the hardware command queue under the command lock (the pad select mask,
// then the command's words one byte per slot into the bank's command
// register), the bank kicked through the doorbell, and the reply collected
// from the record rings in internal-buffer mode.
//
// The command queue's bus address goes to registers 0x1100/0x1104 and the
// producer index to 0x1108, which makes the controller take every slot up
// to it.
//
// Bank completion reports: every doorbell carries the report bit (0x10);
// the controller counts the commands each bank has run and, for a doorbell
// with the report bit, posts a header-only record (kind 0x42, bits 8-11 the
// bank, bits 12-31 the bank's count modulo 2^20) once the command has run.
// The count, not the number of reports, is what a waiter compares with the
// issues it counted, so doorbells that do not ask for a report keep both
// sides in step. Giving the controller the command queue starts its counts
// again at 0; the driver clears its own at the same moment.
//
// Results: 0 on success, 1 on a failed wait, a failed reply or a mismatch
// (bank commands); bank_wait_reply and bank_wait_done 0 or -1.
//
// Thread safety: one direct command at a time per card (the reply fields
// hold one); callers are serialised by channel configuration.
#pragma once

#include <cstdint>

#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ctrl/nce_microcode.h"

namespace qvo::driver {

inline constexpr std::uint32_t bank_command_end = 239;

// Gives the controller the command queue (producer back to slot 0), or takes
// it away (address 0) before the queue's memory is freed.
void ctrl_cmd_queue_program(nand_dev* nd, bool give);
// Hands the slots appended so far to the controller.
void ctrl_cmd_queue_kick(nand_dev* nd);
// Appends the doorbell for `bank` with `code` and its report bit, and hands
// the slots to the controller; with `count`, one more issue is counted for
// the bank in the command queue's issue counts, which the NAND command
// encoders count too (the count to wait for is then
// `cmd.queue.issue_count[bank]`).
// REQUIRES: command_lock held.
void bank_kick(nand_dev* nd, unsigned bank, unsigned code, bool count);
// Appends {pad mask, 0x48} and the entries, kicks the bank with code 10
// (counted).
void ctrl_cmd_submit(nand_dev* nd, unsigned bank, std::uint32_t pad_mask, const cmd_entry* entries,
                     unsigned count);
// Waits for the reply of the direct command in flight, running the rings.
int bank_wait_reply(nand_dev* nd);
// Runs the completion path until the bank's reported completion count
// reaches `target` (modulo the report's 20 bits): 0, or -1 after about 50 ms.
int bank_wait_done(nand_dev* nd, std::uint32_t target, unsigned bank);
// For each bank of `bank_mask` (banks 0-7): every pad selected, the values
// byte-split into the bank's command register, the bank kicked with code 10
// and waited for. 0, or 1 at the first bank that does not complete.
int bank_feature_write(nand_dev* nd, std::uint32_t bank_mask, unsigned value_count,
                       const std::uint32_t* values);
// The drain's handler of a bank completion report (kind bank_done_kind):
// bits 8-11 the bank, bits 12-31 the bank's completed-command count.
void bank_done_report(nand_dev* nd, std::uint32_t header);
// Forgets every bank's issue and completion counts (the controller's counts
// start again when the command queue is given to it). REQUIRES: command_lock.
void bank_counts_clear(nand_dev* nd);

// NAND identity rows (256 bytes: row r, byte p = identity byte r of pad p).
int ctrl_cmd21_read(nand_dev* nd, unsigned bank, std::uint8_t* buffer);
// Pad status (120 bytes).
int ctrl_cmd26_read(nand_dev* nd, unsigned bank, std::uint8_t* buffer);
// Sets a NAND feature on the bank's pads and reads it back from every pad.
int ctrl_cmd4_write_verify(nand_dev* nd, unsigned bank, std::uint8_t selector, std::uint32_t value);

}  // namespace qvo::driver
