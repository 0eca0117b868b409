#include "platform/win32/uuid.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvo::win32 {

std::array<std::uint8_t, 16> guid_to_rfc_bytes(const GUID& guid) {
    std::array<std::uint8_t, 16> b{};
    b[0] = static_cast<std::uint8_t>(guid.Data1 >> 24);
    b[1] = static_cast<std::uint8_t>(guid.Data1 >> 16);
    b[2] = static_cast<std::uint8_t>(guid.Data1 >> 8);
    b[3] = static_cast<std::uint8_t>(guid.Data1);
    b[4] = static_cast<std::uint8_t>(guid.Data2 >> 8);
    b[5] = static_cast<std::uint8_t>(guid.Data2);
    b[6] = static_cast<std::uint8_t>(guid.Data3 >> 8);
    b[7] = static_cast<std::uint8_t>(guid.Data3);
    std::memcpy(&b[8], guid.Data4, 8);
    return b;
}

GUID guid_from_rfc_bytes(const std::array<std::uint8_t, 16>& b) {
    GUID guid{};
    guid.Data1 = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                 static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    guid.Data2 = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
    guid.Data3 = static_cast<std::uint16_t>(b[6] << 8 | b[7]);
    std::memcpy(guid.Data4, &b[8], 8);
    return guid;
}

std::array<std::uint8_t, 16> guid_to_record_bytes(const GUID& guid) {
    std::array<std::uint8_t, 16> b = guid_to_rfc_bytes(guid);
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[5]);
    std::swap(b[6], b[7]);
    return b;
}

GUID guid_from_record_bytes(const std::array<std::uint8_t, 16>& record) {
    std::array<std::uint8_t, 16> b = record;
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[5]);
    std::swap(b[6], b[7]);
    return guid_from_rfc_bytes(b);
}

}  // namespace qvo::win32

RPC_STATUS UuidCreate(UUID* uuid) {
    if (!uuid) return RPC_S_INVALID_ARG;
    std::array<std::uint8_t, 16> bytes{};
    uuid_generate_random(bytes.data());  // getrandom(2) underneath
    *uuid = qvo::win32::guid_from_rfc_bytes(bytes);
    return RPC_S_OK;
}

RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* text) {
    if (!uuid || !text) return RPC_S_INVALID_ARG;
    auto* out = static_cast<char*>(std::malloc(37));
    if (!out) return RPC_S_OUT_OF_MEMORY;
    std::snprintf(out, 37, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid->Data1,
                  uuid->Data2, uuid->Data3, uuid->Data4[0], uuid->Data4[1], uuid->Data4[2],
                  uuid->Data4[3], uuid->Data4[4], uuid->Data4[5], uuid->Data4[6], uuid->Data4[7]);
    *text = reinterpret_cast<RPC_CSTR>(out);
    return RPC_S_OK;
}

RPC_STATUS RpcStringFreeA(RPC_CSTR* text) {
    if (!text) return RPC_S_INVALID_ARG;
    std::free(*text);
    *text = nullptr;
    return RPC_S_OK;
}
