// The records that carry a control request over a control device's Unix
// socket between DeviceIoControl (the Win32 stand-in's device_io.cpp) and the
// kernel stand-in's control server. Both ends run on this machine, so fields
// are host order.
//
// On connect the server sends one hello: status 0 when the peer may use the
// device, else the refusal's NTSTATUS (the server then closes). Each request
// is one request_header answered by one reply; a connection carries one
// request at a time. The lengths are exactly those the caller passed, and the
// addresses are in the caller's process: the driver copies from and to them
// itself and never beyond those lengths for the caller's buffers.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace qvo::platform::control_wire {

inline constexpr std::uint32_t hello_magic = 0x4C485651;    // "QVHL"
inline constexpr std::uint32_t request_magic = 0x51525651;  // "QVRQ"
inline constexpr std::uint32_t reply_magic = 0x50525651;    // "QVRP"

struct hello {
    std::uint32_t magic;
    std::int32_t status;  // NTSTATUS
};
static_assert(sizeof(hello) == 8);

struct request_header {
    std::uint32_t magic;
    std::uint32_t control_code;
    std::uint64_t input_address;
    std::uint64_t output_address;
    std::uint32_t input_length;
    std::uint32_t output_length;
};
static_assert(sizeof(request_header) == 32);

struct reply {
    std::uint32_t magic;
    std::int32_t status;  // NTSTATUS
    std::uint64_t information;
};
static_assert(sizeof(reply) == 16);

// Sends or receives exactly `length` bytes on a stream socket, riding out
// interruptions; false when the peer is gone or the socket fails. Sending
// never raises SIGPIPE.
inline bool write_full(int fd, const void* data, std::size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length) {
        const ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool read_full(int fd, void* data, std::size_t length) {
    char* p = static_cast<char*>(data);
    while (length) {
        const ssize_t n = recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace qvo::platform::control_wire
