// The controller's alarm messages: supply, temperature, over-temperature
// and hold-up capacitor (vcap) alarms, raised by the controller (a record of
// kind 94 on the ring) or requested by a management call. Each alarm is
// judged real or spurious; a real supply or temperature alarm fails the
// channel, a vcap alarm moves the vcap window to what the capacitor now
// shows, and the card's last-alarm record keeps what was seen.
//
// Alarm message word: bits 0-7 the record kind (94), bit 8 temperature, bit
// 9 core supply, bit 10 aux supply, bit 11 over-temperature, bit 12 vcap
// bad, bit 13 vcap good. Alarm kinds in the record: 1 temperature, 2 core,
// 4 aux, 8 over-temperature, 0x20 vcap out of its window (flush not
// installed), 0x40 vcap in its window (flush enabled).
//
// Thread safety: the alarm record changes only under `config.alarm_lock`;
// the interrupt mask under the mask lock. May run on the completion path or
// a management thread.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

inline constexpr std::uint32_t channel_fail_aux = 0x4000;
inline constexpr std::uint32_t channel_fail_core = 0x8000;
inline constexpr std::uint32_t channel_fail_temperature = 0x10000;
inline constexpr std::uint32_t channel_fail_overtemperature = 0x20000;

// Judges and acts on the alarms of message `word`; `from_hardware` is false
// for a management request, which is never judged spurious.
void powercut_check(nand_dev* nd, std::uint32_t word, bool from_hardware);
// The code range of alarm kind `kind_index` + 1 (kinds 1, 2, 4, 8, 0x20,
// 0x40); other kinds leave the outputs unchanged.
void voltage_alarm_range(nand_dev* nd, std::uint16_t* minimum, std::uint16_t* maximum, unsigned kind_index);
// Degrees Celsius of a temperature code.
int temperature_celsius(std::uint32_t code);

}  // namespace qvo::driver
