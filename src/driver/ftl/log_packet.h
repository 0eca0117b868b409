// The log's packet format: the byte layout of the one append-only stream of
// records that every erase block of the data log carries.
//
// Grid. Packet slot i of a block starts at header_size + i x packet_size;
// the first header_size bytes are the block header area, the last
// tail_reserve bytes the footer. A packet is an 8-byte label followed by
// its payload (the rest of packet_size - payload_size is device overhead).
//
// Label (8 bytes, little-endian):
//   0  u8   opcode
//   1  u8   LBA bits 48-55
//   2  u16  LBA bits 32-47
//   4  u32  LBA bits 0-31
// LBAs are 56 bits; user LBAs lie below 2^48, system LBAs from
// 0xFF_FFFF_0000_0000 up (map below).
//
// Positions: a media address is {block, byte}; a log address is
// (block sequence << 24) | packet index; a compact packet address is
// block x (packets_per_eb + 1) + packet + 16, values below 16 meaning none.
//
// Records defined here (offsets in bytes, all little-endian):
//   checkpoint note 0x87 (40): label, u32 0, u32 seconds since start, 24 zero
//   metadata header 0x89 (40): label, u32 0, u32 version 0xF06, 24 zero
//   metadata trailer 0x8B (48): label, u16 0, u16 start block, u16 last
//       metadata block, u16 0, u64 start block's sequence, 24 zero
//   trim note 0xA0/0xA8 (16 + 24n): label, u8 0, u8 0, u16 n, u32 0, then
//       per range {u64 sectors, u64 first LBA, u64 log address stamp}
//   atomic discard note 0xA0 (64): label, u16 0, u16 count (<= 2), u32 0,
//       per entry {u64 sequence, u32 first, u32 last, u32 0, u16 block, u16 0}
//   erase note 0xA0 (88): label, u8 0, u8 in progress, u16 block, u32 0,
//       u32 erase count, u32 erase time, 16 x u32 bank masks
//   metadata block packets 0x8E: block id with bits 53-55 set, packet i
//       labelled (id - 0xE0_0000_0000_0000) x 8 + i.
//
// Thread safety: pure functions over caller buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/bdev/nand_request.h"

namespace qvo::driver {

enum log_opcode : std::uint8_t {
    LOG_OP_EB_OPENER = 0x84,
    LOG_OP_EB_FOOTER = 0x85,
    LOG_OP_CHECKPOINT_NOTE = 0x87,
    LOG_OP_FORMAT_NOTE = 0x88,
    LOG_OP_METADATA_HEADER = 0x89,
    LOG_OP_BLOCK_4K = 0x8A,
    LOG_OP_METADATA_TRAILER = 0x8B,
    LOG_OP_INDEX_RUN = 0x8C,  // run marker inside an erase-block index record
    LOG_OP_RESERVED_8D = 0x8D,
    LOG_OP_METADATA_BLOCK = 0x8E,
    LOG_OP_RESERVED_8F = 0x8F,
    LOG_OP_DATA = 0x90,
    LOG_OP_SYSTEM = 0xA0,
    LOG_OP_POWERCUT = 0xF3,
    LOG_OP_PAD = 0xF7,
    LOG_OP_FILL = 0xFA,
    LOG_OP_ERASED = 0xFF,
};

// Bit 3 of a 0x9_ or 0xA_ opcode: a packet of an atomic write that is not
// its last.
inline constexpr std::uint8_t LOG_OP_ATOMIC_CONTINUES = 0x08;

inline constexpr std::uint64_t LOG_LBA_MASK = 0x00FF'FFFF'FFFF'FFFFull;
inline constexpr std::uint64_t LOG_USER_LBA_LIMIT = 1ull << 48;

// System LBAs.
inline constexpr std::uint64_t SYS_LBA_BASE = 0xFF'FFFF'0000'0000ull;
inline constexpr std::uint64_t SYS_LBA_UNITS = 0xFF'FFFF'FAF5'C000ull;       // 0x4000 LBAs
inline constexpr std::uint64_t SYS_LBA_EB_FOOTER = 0xFF'FFFF'FAF6'0000ull;   // + block
inline constexpr std::uint64_t SYS_LBA_VBM = 0xFF'FFFF'FEF7'0000ull;         // 0x1000000 LBAs
inline constexpr std::uint64_t SYS_LBA_BLOCK_FILE = 0xFF'FFFF'FFF7'0000ull;  // 0x20000 LBAs
inline constexpr std::uint64_t SYS_LBA_METADATA_TRAILER = 0xFF'FFFF'FFFB'4000ull;
inline constexpr std::uint64_t SYS_LBA_METADATA_HEADER = 0xFF'FFFF'FFFB'8000ull;
inline constexpr std::uint64_t SYS_LBA_CHECKPOINT_NOTE = 0xFF'FFFF'FFFB'C000ull;
inline constexpr std::uint64_t SYS_LBA_EB_NOTE = 0xFF'FFFF'FFFC'0000ull;    // + block, 0x20000 LBAs
inline constexpr std::uint64_t SYS_LBA_EB_OPENER = 0xFF'FFFF'FFFE'0000ull;  // + block
inline constexpr std::uint64_t SYS_LBA_ERASE_NOTE = 0xFF'FFFF'FFFF'79D0ull;      // 16 LBAs
inline constexpr std::uint64_t SYS_LBA_TRIM_NOTE = 0xFF'FFFF'FFFF'79E0ull;       // 16 LBAs
inline constexpr std::uint64_t SYS_LBA_ATOMIC_DISCARD = 0xFF'FFFF'FFFF'79F0ull;  // 16 LBAs
inline constexpr std::uint64_t SYS_LBA_EB_INDEX = 0xFF'FFFF'FFFF'7A00ull;        // 0x400 LBAs

// What an 0xA0 packet carries, by its LBA.
enum sys_lba_kind : int {
    sys_lba_user = 0,  // below the system range
    sys_lba_units,
    sys_lba_vbm,
    sys_lba_block_file,
    sys_lba_eb_note,
    sys_lba_erase_note,
    sys_lba_trim_note,
    sys_lba_atomic_discard,
    sys_lba_eb_index,
    sys_lba_unknown,  // a system LBA in none of the ranges
};
sys_lba_kind sys_lba_classify(std::uint64_t lba);

// The opcode the write path gives a data packet at `lba`.
inline std::uint8_t log_data_opcode(std::uint64_t lba) {
    return lba < SYS_LBA_BASE ? LOG_OP_DATA : LOG_OP_SYSTEM;
}

// Labels.
inline constexpr std::size_t LOG_LABEL_BYTES = 8;
void log_label_write(std::uint8_t* dst, std::uint8_t opcode, std::uint64_t lba);
void log_label_read(const std::uint8_t* src, std::uint8_t* opcode, std::uint64_t* lba);
// The label as the u64 a little-endian load of its 8 bytes gives.
inline std::uint64_t log_label_word(std::uint8_t opcode, std::uint64_t lba) {
    return static_cast<std::uint64_t>(opcode) | (lba >> 48 & 0xFF) << 8 |
           (lba >> 32 & 0xFFFF) << 16 | (lba & 0xFFFFFFFF) << 32;
}
// The 56-bit packet word of a label word (LBA bits in place), as appends
// carry it.
inline std::uint64_t log_label_lba(std::uint64_t word) {
    return (word >> 8 & 0xFF) << 48 | (word >> 16 & 0xFFFF) << 32 | word >> 32;
}

// Bytes a record with this opcode occupies in the stream, or -22 for an
// opcode without a length (0x84 included). Any 0x9_ folds to 0x90 and any
// 0xA_ to 0xA0.
long log_record_length(std::uint8_t opcode, const log_geometry& geometry);

// Positions.
inline std::uint64_t log_address(std::uint64_t sequence, std::uint32_t packet) {
    return sequence << 24 | (packet & 0xFFFFFF);
}
inline constexpr std::uint32_t LOG_COMPACT_NONE_LIMIT = 16;
// (64 bits: a card with large blocks passes 2^32.)
std::uint64_t log_compact_addr(std::uint32_t block, std::uint32_t packet,
                               std::uint32_t packets_per_eb);
// False for a value below 16 (no packet).
bool log_compact_decode(std::uint64_t address, std::uint32_t packets_per_eb, std::uint32_t* block,
                        std::uint32_t* packet);

// Metadata-block packets.
inline constexpr std::uint64_t MBLK_ID_BITS = 0xE0'0000'0000'0000ull;
inline std::uint64_t mblk_packet_lba(std::uint64_t id, std::uint32_t index) {
    return (id - MBLK_ID_BITS) * 8 + index;
}
inline std::uint64_t mblk_id_from_lba(std::uint64_t lba) {
    return MBLK_ID_BITS | lba >> 3;
}
inline std::uint32_t mblk_packets(std::uint32_t payload_size) {
    return payload_size >= 4096 || payload_size == 0 ? 1 : 4096 / payload_size;
}

// Management records. Each builder fills the whole record (zeroing what
// it does not set) and returns its length.
inline constexpr std::size_t LOG_CHECKPOINT_NOTE_BYTES = 40;
inline constexpr std::size_t LOG_METADATA_HEADER_BYTES = 40;
inline constexpr std::size_t LOG_METADATA_TRAILER_BYTES = 48;
inline constexpr std::size_t LOG_ATOMIC_DISCARD_BYTES = 64;
inline constexpr std::size_t LOG_ERASE_NOTE_BYTES = 88;
inline constexpr std::uint32_t LOG_METADATA_VERSION = 0xF06;

std::size_t log_checkpoint_note_build(std::uint8_t* dst, std::uint32_t seconds_since_start);
std::size_t log_metadata_header_build(std::uint8_t* dst);
std::size_t log_metadata_trailer_build(std::uint8_t* dst, std::uint16_t start_block,
                                       std::uint16_t last_block, std::uint64_t start_sequence);

struct log_trim_range {
    std::uint64_t sectors;
    std::uint64_t first_lba;
    std::uint64_t stamp;  // log address; 0: the note's own position
};
// Most ranges a trim note of this payload holds.
std::uint32_t log_trim_note_capacity(std::uint32_t payload_size);
inline std::size_t log_trim_note_bytes(std::uint32_t ranges) {
    return 16 + 24u * ranges;
}
// Starts a note with one range (`atomic`: opcode 0xA8).
std::size_t log_trim_note_start(std::uint8_t* dst, bool atomic, const log_trim_range& range);
// Adds a range to a note of `payload_size`: its new length, or 0 when full.
std::size_t log_trim_note_add(std::uint8_t* note, std::uint32_t payload_size,
                              const log_trim_range& range);
// Range count of a note, and range i.
std::uint16_t log_trim_note_count(const std::uint8_t* note);
log_trim_range log_trim_note_range(const std::uint8_t* note, std::uint32_t index);

struct log_discard_entry {
    std::uint64_t sequence;
    std::uint32_t first_packet;
    std::uint32_t last_packet;
    std::uint16_t block;
};
// At most two entries; -22 for more.
long log_atomic_discard_build(std::uint8_t* dst, const log_discard_entry* entries,
                              std::uint32_t count);

struct log_erase_note {
    bool in_progress;
    std::uint16_t block;
    std::uint32_t erase_count;
    std::uint32_t erase_time;
    std::uint32_t bank_masks[16];
};
std::size_t log_erase_note_build(std::uint8_t* dst, const log_erase_note& note);
void log_erase_note_parse(const std::uint8_t* src, log_erase_note* out);

}  // namespace qvo::driver
