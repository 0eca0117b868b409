// Driver answers of a typical card for the device tests: one function per
// request, so a test can replace one answer and keep the rest.
#pragma once

#include "kbl/fake_driver.h"

namespace kbl::test {

inline constexpr const char* card_serial = "1234A5678";
inline constexpr const char* card_uid = "3f2c9a61-0000-4b7a-9c1e-0a8b7c6d5e4f";

// Installs every answer below on `card`.
void typical_card(fake_card& card);

// Card information (nr 27): name "zdv0", serial at 37, persistent id at
// 166, label, layout 4 position 5.
record_builder card_info_record();
// Device state (nr 21) with a driver state code, optional minimal mode.
record_builder state_record(std::uint32_t code, bool minimal = false, std::uint32_t bits = 0);
// A working beacon (nr 17) whose state the commands change.
void stateful_beacon(fake_card& card, int* commands_seen);

// One information-area record: kind 2, subtype, fields {id, length, bytes}, CRC.
std::vector<std::uint8_t> info_record(std::uint8_t subtype,
                                      const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>& fields);
std::vector<std::uint8_t> text_bytes(const std::string& text);
// Information areas (nr 63 and nr 38): `first` at locations 48/56, `second` at 16/24.
void information_areas(fake_card& card, const std::vector<std::uint8_t>& first,
                       const std::vector<std::uint8_t>& second = {});

}  // namespace kbl::test
