// UUIDs as the driver prints and exports them. Text is the u32 at +0 and the
// u16s at +4 and +6 (little-endian), then bytes 8 to 15 in order; generated
// identities come from a small non-cryptographic generator seeded from the
// time since boot and set no version or variant bits.
//
// Thread safety: the generator state has no lock (as for the exports that
// the device library mirrors); concurrent generate calls may repeat a value.
#pragma once

#include <cstdint>

extern "C" {
void qvo_uuid_copy(std::uint8_t* destination, const std::uint8_t* source);
// Writes 36 characters and a NUL into `text` (37 bytes); returns 36.
int qvo_uuid_unparse(const std::uint8_t* uuid, char* text);
void qvo_uuid_generate(std::uint8_t* uuid);
}

// Test hook: forgets the generator state so the next call seeds it again.
void qvo_uuid_reset_for_test();
