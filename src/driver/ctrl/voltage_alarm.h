// The controller FPGA's supplies and alarms as the channel bring-up uses
// them: the supply check before anything else, the over-temperature and
// hold-up capacitor (vcap) thresholds, and whether power-cut flush is
// supported and enabled.
//
// Sensor codes are the low 16 bits of the analogue monitor's registers:
// 0x1300 over-temperature threshold (0xC7B4 in the upper half), 0x1308 and
// 0x130C the vcap window (upper, lower), 0x1318 and 0x131C the core and aux
// supply codes, 0x1338 the vcap code. Supply millivolts = (code >> 6) x
// 3000 / 1024; vcap millivolts = code x 1000 / 65535.
//
// REQUIRES: the card's start-up thread, before the channel threads run.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

// 0 when both supplies lie in range (or the controller is not of type 3), 1
// when either is out of range (each logged).
int fpga_voltage_check(nand_dev* nd);
// The over-temperature threshold from the card's temperature range (left to
// the controller at 85 C) and, with power-cut capability 1, the vcap window:
// wide when the capacitor is fitted, narrow otherwise.
void alarm_thresholds_program(nand_dev* nd);
// Logs and keeps whether power-cut flush is supported and enabled.
void powercut_flush_report(nand_dev* nd);
// The threshold code of `celsius` degrees, as register 0x1300 takes it.
std::uint16_t temperature_threshold_code(int celsius);

}  // namespace qvo::driver
