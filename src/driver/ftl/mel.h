// The media event log: the entity stream kept with the LEB map. Every failure
// that retires flash, and the context in which it happened, is appended as
// an entity, written to both map copies and replayed at start, so removed
// LEBs and retired pads stay retired.
//
// Entity (little-endian): u16 type, u16 length including the 4-byte header,
// payload. The type's high byte is its category: 0 events, 1 actions,
// 2 context, 3 markers. Chip index inside a LEB: bank x chips per bank +
// plane x total pads + pad (at most 480).
//   1 ECC corrections   10 + 8n: +4 u16 LEB, +6 u32 n, n x {u16 chip, u16 LEB, u32 value}
//   2, 3                kept from earlier formats, replayed without effect
//   5 chip failures     26 + 4n: +4 u16 LEB, +6 u64 A, +14 u64 B, +22 u32 n, n x {u16 chip, i16
//   value} 6 upset counts      24: +4 u64 value, +12 u32 single, +16 u32 single (2nd), +20 u32
//   multi 0x101 remove LEB    6: +4 u16 LEB 0x102 retire chips  66: +4 u16 LEB, +6 60-byte chip
//   bitmap 0x201 erase count, 0x202 gigabytes written, 0x203 time: 12, +4 u64 0x321 end marker 8:
//   +4 u32 entity count (media only)
//
// Thread safety: producers take the map's mutex; the upset counters are
// atomic adds read without a lock.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct nand_dev;

inline constexpr std::uint32_t mel_event_record_bytes = 1016;
inline constexpr std::uint32_t mel_query_header_bytes = 165;
inline constexpr std::uint32_t mel_upset_entity_limit = 1000;

// Context of an event: erase count (-1: the LEB's own), gigabytes written
// (0: the card's figure), time (0: now).
struct mel_context {
    std::uint64_t erase_count = ~0ull;
    std::uint64_t gigabytes = 0;
    std::uint64_t time = 0;
};

// The control request's event record (1016 bytes). 0 or negative.
int mel_ecc_event(nand_dev* nd, const std::uint8_t* record);
// Records and retires the chips that the LEB's correction notes flagged.
// 1 nothing flagged or all retired, 0 the LEB was removed, negative error.
int mel_handle_ecc_events(nand_dev* nd, std::uint16_t leb, const mel_context* ctx);
// Upset counts from the sensor poll or the event request; -7 once the log
// holds its 1000 upset entities (the counters still grow).
int mel_add_usage_counts(nand_dev* nd, std::uint64_t value, std::uint32_t single,
                         std::uint32_t single_second, std::uint32_t multi);
// A LEB holding a map copy reports failing pads. 0 or negative.
int mel_alert(nand_dev* nd, std::uint16_t leb, int flag);
// REQUIRES the map's mutex. Retires one pad of a LEB: 1 (retired or already
// retired), 0 (the LEB was removed instead), -12.
int lebmap_retire_chip(nand_dev* nd, std::uint16_t leb, unsigned chip);
// REQUIRES the map's mutex. Marks a copy for rewrite, clearing the bitmap's
// chips in its LEB; -28 when the LEB no longer has enough pads.
int lebmap_copy_mark_failed(nand_dev* nd, unsigned copy, const std::uint8_t* bitmap);
// REQUIRES the map's mutex. Appends the three context entities. 1 or -12.
int mel_add_context(nand_dev* nd, std::uint16_t leb, const mel_context* ctx);
// Builds the query answer into `out` (room for `size` bytes): the needed
// size when it is more than `size` (nothing written), else the bytes
// written. `identity` is the card's persistent identifier text.
std::uint64_t mel_query_build(nand_dev* nd, const char* identity, std::uint8_t* out,
                              std::uint64_t size);

}  // namespace qvo::driver
