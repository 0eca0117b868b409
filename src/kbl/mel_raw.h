// The media event log as the driver hands it over: a header naming the card
// and its geometry, then entities back to back, each {u8 type, u8 class,
// u16 size, body}. Events (class 0) are followed by the actions (class 1)
// and infos (class 2) that belong to them; class 3 is skipped.
//
// Header (little-endian, packed): u32 size (the whole record), pads, planes,
// banks, blocks, version, program time; 137 bytes of serial text; entities
// from byte 165.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kbl {

inline constexpr std::size_t mel_header_size = 165;
inline constexpr std::size_t mel_serial_offset = 28;
inline constexpr std::size_t mel_serial_size = 137;
inline constexpr unsigned mel_chips = 480;

enum mel_class : std::uint8_t { mel_event = 0, mel_action = 1, mel_info = 2, mel_ignored = 3 };

struct mel_header {
    std::uint32_t size, pads, planes, banks, blocks, version, program_time;
    std::string serial;
};

// The header of a record of at least mel_header_size bytes.
mel_header mel_read_header(const std::uint8_t* raw);

// One entity in place: its start and the bytes that belong to it.
struct mel_entity_view {
    const std::uint8_t* at;
    std::size_t size;  // the entity's own size, within the record
    std::uint8_t type() const { return at[0]; }
    std::uint8_t cls() const { return at[1]; }
    // The 16-bit tag printed in messages: type low, class high.
    std::uint16_t tag() const { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }
    // True when `bytes` bytes from `offset` lie inside the entity.
    bool holds(std::size_t offset, std::size_t bytes) const {
        return offset <= size && bytes <= size - offset;
    }
};

}  // namespace kbl
