// The NBD protocol's numbers and its big-endian fields, and whole-buffer
// reads and writes on a socket.
//
// Handshake (fixed newstyle): the server sends "NBDMAGIC", "IHAVEOPT" and its
// 16-bit handshake flags; the client answers with 32-bit flags; then options
// follow, each "IHAVEOPT", option, length, data, answered by replies of
// magic, option, type, length, data (EXPORT_NAME alone answers with the
// export size, transmission flags and, unless NO_ZEROES, 124 zero bytes).
// Transmission: 28-byte requests (magic, flags, type, cookie, offset,
// length), 16-byte simple replies (magic, error, cookie), read data after a
// successful read's reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/control_wire/control_wire.h"

namespace qvo::disk::nbd {

inline constexpr std::uint64_t init_magic = 0x4E42444D41474943ULL;  // "NBDMAGIC"
inline constexpr std::uint64_t opts_magic = 0x49484156454F5054ULL;  // "IHAVEOPT"
inline constexpr std::uint64_t rep_magic = 0x0003E889045565A9ULL;
inline constexpr std::uint32_t request_magic = 0x25609513;
inline constexpr std::uint32_t simple_reply_magic = 0x67446698;

// Handshake flags (server) and client flags.
inline constexpr std::uint16_t flag_fixed_newstyle = 1 << 0;
inline constexpr std::uint16_t flag_no_zeroes = 1 << 1;
inline constexpr std::uint32_t flag_c_fixed_newstyle = 1 << 0;
inline constexpr std::uint32_t flag_c_no_zeroes = 1 << 1;

// Options.
inline constexpr std::uint32_t opt_export_name = 1;
inline constexpr std::uint32_t opt_abort = 2;
inline constexpr std::uint32_t opt_list = 3;
inline constexpr std::uint32_t opt_info = 6;
inline constexpr std::uint32_t opt_go = 7;

// Option reply types.
inline constexpr std::uint32_t rep_ack = 1;
inline constexpr std::uint32_t rep_server = 2;
inline constexpr std::uint32_t rep_info = 3;
inline constexpr std::uint32_t rep_err_unsup = 0x80000001;
inline constexpr std::uint32_t rep_err_invalid = 0x80000003;
inline constexpr std::uint32_t rep_err_unknown = 0x80000006;
inline constexpr std::uint32_t rep_err_too_big = 0x80000009;

// Information types of INFO and GO.
inline constexpr std::uint16_t info_export = 0;
inline constexpr std::uint16_t info_name = 1;
inline constexpr std::uint16_t info_description = 2;
inline constexpr std::uint16_t info_block_size = 3;

// Transmission flags.
inline constexpr std::uint16_t tflag_has_flags = 1 << 0;
inline constexpr std::uint16_t tflag_read_only = 1 << 1;
inline constexpr std::uint16_t tflag_send_flush = 1 << 2;
inline constexpr std::uint16_t tflag_send_fua = 1 << 3;
inline constexpr std::uint16_t tflag_send_trim = 1 << 5;
inline constexpr std::uint16_t tflag_send_write_zeroes = 1 << 6;

// Commands and command flags.
inline constexpr std::uint16_t cmd_read = 0;
inline constexpr std::uint16_t cmd_write = 1;
inline constexpr std::uint16_t cmd_disc = 2;
inline constexpr std::uint16_t cmd_flush = 3;
inline constexpr std::uint16_t cmd_trim = 4;
inline constexpr std::uint16_t cmd_write_zeroes = 6;
inline constexpr std::uint16_t cmd_flag_fua = 1 << 0;
inline constexpr std::uint16_t cmd_flag_no_hole = 1 << 1;

// Errors of simple replies.
inline constexpr std::uint32_t err_perm = 1;
inline constexpr std::uint32_t err_io = 5;
inline constexpr std::uint32_t err_nomem = 12;
inline constexpr std::uint32_t err_inval = 22;
inline constexpr std::uint32_t err_nospc = 28;
inline constexpr std::uint32_t err_shutdown = 108;

inline constexpr std::size_t request_size = 28;
inline constexpr std::size_t simple_reply_size = 16;

inline void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline void put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}
inline std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
inline std::uint64_t get64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(get32(p)) << 32 | get32(p + 4);
}

// Whole-buffer socket reads and writes: false when the peer closed or the
// socket failed before all bytes moved.
using qvo::platform::control_wire::read_full;
using qvo::platform::control_wire::write_full;

// Reads and drops `length` bytes.
inline bool skip(int fd, std::uint64_t length) {
    std::uint8_t sink[16384];
    while (length) {
        const std::size_t n = length < sizeof sink ? static_cast<std::size_t>(length) : sizeof sink;
        if (!read_full(fd, sink, n)) return false;
        length -= n;
    }
    return true;
}

}  // namespace qvo::disk::nbd
