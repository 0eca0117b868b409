// NTSTATUS values that the kernel stand-in and the driver exchange. A status
// is a signed 32-bit value; bit 31 set means failure, 0x8xxxxxxx a warning.
#pragma once

#include <cstdint>

namespace qvo::kernel {

using NTSTATUS = std::int32_t;

constexpr NTSTATUS nt(std::uint32_t value) { return static_cast<NTSTATUS>(value); }
constexpr bool nt_success(NTSTATUS status) { return status >= 0; }

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
inline constexpr NTSTATUS STATUS_PENDING = 0x103;
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = nt(0x80000011);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = nt(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = nt(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = nt(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = nt(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = nt(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = nt(0xC0000010);
inline constexpr NTSTATUS STATUS_UNRECOGNIZED_MEDIA = nt(0xC0000014);
inline constexpr NTSTATUS STATUS_ACCESS_VIOLATION = nt(0xC0000005);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = nt(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = nt(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = nt(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = nt(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = nt(0xC0000035);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = nt(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_DOES_NOT_EXIST = nt(0xC00000C0);
inline constexpr NTSTATUS STATUS_MEDIA_WRITE_PROTECTED = nt(0xC00000A2);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = nt(0xC00000A3);
inline constexpr NTSTATUS STATUS_INVALID_BLOCK_LENGTH = nt(0xC0000109);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = nt(0xC00000B5);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_12 = nt(0xC00000FA);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = nt(0xC00000BB);
inline constexpr NTSTATUS STATUS_CANCELLED = nt(0xC0000120);
inline constexpr NTSTATUS STATUS_INVALID_COMPUTER_NAME = nt(0xC0000122);
inline constexpr NTSTATUS STATUS_DRIVER_INTERNAL_ERROR = nt(0xC0000183);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = nt(0xC0000184);
inline constexpr NTSTATUS STATUS_NOT_FOUND = nt(0xC0000225);
inline constexpr NTSTATUS STATUS_INSUFF_SERVER_RESOURCES = nt(0xC0000205);

}  // namespace qvo::kernel
