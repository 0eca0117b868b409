// The fixed newstyle handshake of one NBD connection, up to the start of the
// transmission phase.
//
// Options: EXPORT_NAME, INFO and GO (export, name, description and block size
// information), LIST and ABORT; every other option is answered "unsupported"
// after its data is read. Option data beyond max_option_data is answered
// "too big" (up to 16 MiB read and dropped; more closes the connection). A
// bad magic, unknown client flags, an unknown export under EXPORT_NAME or any
// option other than EXPORT_NAME from a client without fixed newstyle ends the
// connection. The empty export name stands for the connection's export.
//
// Thread safety: one connection per call.
#pragma once

#include <cstdint>
#include <string>

namespace qvo::disk::nbd {

inline constexpr std::uint32_t max_option_data = 8192;
inline constexpr std::uint32_t max_payload = 32u << 20;  // largest read or write

struct export_info {
    std::string name;
    std::string description;
    std::uint64_t size = 0;
    std::uint16_t transmission_flags = 0;
    std::uint32_t min_block = 1;
    std::uint32_t preferred_block = 4096;
    std::uint32_t max_block = max_payload;
};

enum class handshake_result { transmission, closed };

// Runs the handshake on `fd` (the server speaks first).
handshake_result handshake(int fd, const export_info& info);

}  // namespace qvo::disk::nbd
