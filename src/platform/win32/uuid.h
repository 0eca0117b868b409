// UUIDs as the platform's RPC functions give them: random (version 4) from the
// system's CSPRNG, in the GUID record whose first three fields are integers in
// host order, and as lower-case 8-4-4-4-12 text.
#pragma once

#include <array>
#include <cstdint>

#include "platform/win32/win32_types.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
using UUID = GUID;
using RPC_STATUS = LONG;
using RPC_CSTR = unsigned char*;

inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
inline constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;
inline constexpr RPC_STATUS RPC_S_INVALID_STRING_UUID = 1705;

RPC_STATUS UuidCreate(UUID* uuid);
// Writes a newly allocated text that RpcStringFreeA releases.
RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* text);
RPC_STATUS RpcStringFreeA(RPC_CSTR* text);

namespace qvo::win32 {

// The 16 bytes in RFC 4122 (network) order, as text reads them: the three
// integer fields big-endian, then Data4 in order.
std::array<std::uint8_t, 16> guid_to_rfc_bytes(const GUID& guid);
GUID guid_from_rfc_bytes(const std::array<std::uint8_t, 16>& bytes);

// The in-memory record layout used by records shared with the driver and the
// card: the three integer fields little-endian, then Data4 in order.
std::array<std::uint8_t, 16> guid_to_record_bytes(const GUID& guid);
GUID guid_from_record_bytes(const std::array<std::uint8_t, 16>& bytes);

}  // namespace qvo::win32
