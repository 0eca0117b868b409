// Keys of the management processors' key-value service (service 3 of the
// management link) that the driver reads, writes or answers itself.
#pragma once

#include <cstdint>

namespace qvo::driver {

enum pmp_key : std::uint8_t {
    pmp_key_address = 0,         // a node's link address; written to assign one
    pmp_key_node_info = 1,       // the node's 39-byte device information record
    pmp_key_neighbours = 3,      // the node's child links
    pmp_key_power = 8,           // power sensors: {id, value u32} entries
    pmp_key_temperature = 9,     // temperature sensors, same entries
    pmp_key_indicators = 10,     // indicator modes, one byte at offset 1 << indicator
    pmp_key_mfg_data = 16,       // manufacturing data records, 1,024 bytes each
    pmp_key_tachometer = 34,     // fan speeds, same entries as the sensors
    pmp_key_link_counters = 39,  // the link's thirteen u32 counters
    pmp_key_bytes_written = 43,  // the card's bytes-written record
    pmp_key_power_summary = 53,  // power summary: count, sums, maximum, minimum
    pmp_key_key_list = 57,       // bit map of the keys a node answers
    pmp_key_free = 255,          // an empty row of a key table
};

// Flag bits of a key-value payload (byte 1).
inline constexpr std::uint8_t pmp_kv_flag_data = 1;        // a write, or a reply that carries data
inline constexpr std::uint8_t pmp_kv_flag_last_chunk = 2;  // last frame of a multi-frame write

}  // namespace qvo::driver
