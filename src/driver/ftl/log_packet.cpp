#include "driver/ftl/log_packet.h"

#include <cerrno>
#include <cstring>

#include "driver/port/kqvo_le.h"

namespace qvo::driver {

namespace {

struct lba_range {
    std::uint64_t base;
    std::uint64_t count;
    sys_lba_kind kind;
};

constexpr lba_range system_ranges[] = {
    {SYS_LBA_UNITS, 0x4000, sys_lba_units},
    {SYS_LBA_VBM, 0x1000000, sys_lba_vbm},
    {SYS_LBA_BLOCK_FILE, 0x20000, sys_lba_block_file},
    {SYS_LBA_EB_NOTE, 0x20000, sys_lba_eb_note},
    {SYS_LBA_ERASE_NOTE, 0x10, sys_lba_erase_note},
    {SYS_LBA_TRIM_NOTE, 0x10, sys_lba_trim_note},
    {SYS_LBA_ATOMIC_DISCARD, 0x10, sys_lba_atomic_discard},
    {SYS_LBA_EB_INDEX, 0x400, sys_lba_eb_index},
};

constexpr std::size_t trim_range_offset = 16;
constexpr std::size_t trim_range_bytes = 24;

}  // namespace

sys_lba_kind sys_lba_classify(std::uint64_t lba) {
    lba &= LOG_LBA_MASK;
    if (lba < SYS_LBA_BASE) return sys_lba_user;
    for (const lba_range& r : system_ranges)
        if (lba >= r.base && lba - r.base < r.count) return r.kind;
    return sys_lba_unknown;
}

void log_label_write(std::uint8_t* dst, std::uint8_t opcode, std::uint64_t lba) {
    le_put<std::uint64_t>(dst, 0, log_label_word(opcode, lba));
}

void log_label_read(const std::uint8_t* src, std::uint8_t* opcode, std::uint64_t* lba) {
    std::uint64_t word = le_get<std::uint64_t>(src, 0);
    *opcode = static_cast<std::uint8_t>(word);
    *lba = log_label_lba(word);
}

long log_record_length(std::uint8_t opcode, const log_geometry& g) {
    std::uint8_t folded = opcode;
    if ((opcode & 0xF0) == 0x90)
        folded = LOG_OP_DATA;
    else if ((opcode & 0xF0) == 0xA0)
        folded = LOG_OP_SYSTEM;
    switch (folded) {
        case LOG_OP_EB_FOOTER: return g.tail_reserve;
        case LOG_OP_CHECKPOINT_NOTE: return LOG_CHECKPOINT_NOTE_BYTES;
        case LOG_OP_METADATA_HEADER: return LOG_METADATA_HEADER_BYTES;
        case LOG_OP_BLOCK_4K: return 4104;
        case LOG_OP_METADATA_TRAILER: return LOG_METADATA_TRAILER_BYTES;
        case LOG_OP_FORMAT_NOTE:
        case LOG_OP_RESERVED_8D:
        case LOG_OP_METADATA_BLOCK:
        case LOG_OP_RESERVED_8F:
        case LOG_OP_DATA:
        case LOG_OP_SYSTEM: return g.packet_size;
        case LOG_OP_POWERCUT:
        case LOG_OP_PAD:
        case LOG_OP_FILL:
        case LOG_OP_ERASED: return 8;
        default: return -EINVAL;
    }
}

std::uint64_t log_compact_addr(std::uint32_t block, std::uint32_t packet,
                               std::uint32_t packets_per_eb) {
    return static_cast<std::uint64_t>(block) * (packets_per_eb + 1ull) + packet +
           LOG_COMPACT_NONE_LIMIT;
}

bool log_compact_decode(std::uint64_t address, std::uint32_t packets_per_eb, std::uint32_t* block,
                        std::uint32_t* packet) {
    if (address < LOG_COMPACT_NONE_LIMIT) return false;
    const std::uint64_t span = packets_per_eb + 1ull;
    *block = static_cast<std::uint32_t>((address - LOG_COMPACT_NONE_LIMIT) / span);
    *packet = static_cast<std::uint32_t>((address - LOG_COMPACT_NONE_LIMIT) % span);
    return true;
}

std::size_t log_checkpoint_note_build(std::uint8_t* dst, std::uint32_t seconds_since_start) {
    std::memset(dst, 0, LOG_CHECKPOINT_NOTE_BYTES);
    log_label_write(dst, LOG_OP_CHECKPOINT_NOTE, SYS_LBA_CHECKPOINT_NOTE);
    le_put<std::uint32_t>(dst, 12, seconds_since_start);
    return LOG_CHECKPOINT_NOTE_BYTES;
}

std::size_t log_metadata_header_build(std::uint8_t* dst) {
    std::memset(dst, 0, LOG_METADATA_HEADER_BYTES);
    log_label_write(dst, LOG_OP_METADATA_HEADER, SYS_LBA_METADATA_HEADER);
    le_put<std::uint32_t>(dst, 12, LOG_METADATA_VERSION);
    return LOG_METADATA_HEADER_BYTES;
}

std::size_t log_metadata_trailer_build(std::uint8_t* dst, std::uint16_t start_block,
                                       std::uint16_t last_block, std::uint64_t start_sequence) {
    std::memset(dst, 0, LOG_METADATA_TRAILER_BYTES);
    log_label_write(dst, LOG_OP_METADATA_TRAILER, SYS_LBA_METADATA_TRAILER);
    le_put<std::uint16_t>(dst, 10, start_block);
    le_put<std::uint16_t>(dst, 12, last_block);
    le_put<std::uint64_t>(dst, 16, start_sequence);
    return LOG_METADATA_TRAILER_BYTES;
}

std::uint32_t log_trim_note_capacity(std::uint32_t payload_size) {
    return payload_size < 40 ? 1 : (payload_size - 40) / trim_range_bytes + 1;
}

namespace {

void put_range(std::uint8_t* note, std::uint32_t index, const log_trim_range& r) {
    std::size_t at = trim_range_offset + trim_range_bytes * index;
    le_put<std::uint64_t>(note, at, r.sectors);
    le_put<std::uint64_t>(note, at + 8, r.first_lba);
    le_put<std::uint64_t>(note, at + 16, r.stamp);
}

}  // namespace

std::size_t log_trim_note_start(std::uint8_t* dst, bool atomic, const log_trim_range& range) {
    std::memset(dst, 0, log_trim_note_bytes(1));
    log_label_write(dst, atomic ? LOG_OP_SYSTEM | LOG_OP_ATOMIC_CONTINUES : LOG_OP_SYSTEM,
                    SYS_LBA_TRIM_NOTE);
    le_put<std::uint16_t>(dst, 10, 1);
    put_range(dst, 0, range);
    return log_trim_note_bytes(1);
}

std::size_t log_trim_note_add(std::uint8_t* note, std::uint32_t payload_size,
                              const log_trim_range& range) {
    std::uint16_t n = log_trim_note_count(note);
    if (n >= log_trim_note_capacity(payload_size)) return 0;
    put_range(note, n, range);
    le_put<std::uint16_t>(note, 10, static_cast<std::uint16_t>(n + 1));
    return log_trim_note_bytes(n + 1u);
}

std::uint16_t log_trim_note_count(const std::uint8_t* note) {
    return le_get<std::uint16_t>(note, 10);
}

log_trim_range log_trim_note_range(const std::uint8_t* note, std::uint32_t index) {
    std::size_t at = trim_range_offset + trim_range_bytes * index;
    return {le_get<std::uint64_t>(note, at), le_get<std::uint64_t>(note, at + 8),
            le_get<std::uint64_t>(note, at + 16)};
}

long log_atomic_discard_build(std::uint8_t* dst, const log_discard_entry* entries,
                              std::uint32_t count) {
    // An interrupted atomic write over more than two blocks does not fit the
    // note; the recovery must split or refuse it.
    if (count > 2) return -EINVAL;
    std::memset(dst, 0, LOG_ATOMIC_DISCARD_BYTES);
    log_label_write(dst, LOG_OP_SYSTEM, SYS_LBA_ATOMIC_DISCARD);
    le_put<std::uint16_t>(dst, 10, static_cast<std::uint16_t>(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t at = 16 + 24 * i;
        le_put<std::uint64_t>(dst, at, entries[i].sequence);
        le_put<std::uint32_t>(dst, at + 8, entries[i].first_packet);
        le_put<std::uint32_t>(dst, at + 12, entries[i].last_packet);
        le_put<std::uint16_t>(dst, at + 20, entries[i].block);
    }
    return LOG_ATOMIC_DISCARD_BYTES;
}

std::size_t log_erase_note_build(std::uint8_t* dst, const log_erase_note& note) {
    std::memset(dst, 0, LOG_ERASE_NOTE_BYTES);
    log_label_write(dst, LOG_OP_SYSTEM, SYS_LBA_ERASE_NOTE);
    dst[9] = note.in_progress ? 1 : 0;
    le_put<std::uint16_t>(dst, 10, note.block);
    le_put<std::uint32_t>(dst, 16, note.erase_count);
    le_put<std::uint32_t>(dst, 20, note.erase_time);
    for (unsigned i = 0; i < 16; ++i) le_put<std::uint32_t>(dst, 24 + 4 * i, note.bank_masks[i]);
    return LOG_ERASE_NOTE_BYTES;
}

void log_erase_note_parse(const std::uint8_t* src, log_erase_note* out) {
    out->in_progress = src[9] != 0;
    out->block = le_get<std::uint16_t>(src, 10);
    out->erase_count = le_get<std::uint32_t>(src, 16);
    out->erase_time = le_get<std::uint32_t>(src, 20);
    for (unsigned i = 0; i < 16; ++i) out->bank_masks[i] = le_get<std::uint32_t>(src, 24 + 4 * i);
}

}  // namespace qvo::driver
