// The log reader: the one sequential reader of a log's packet stream at
// attach (checkpoint search, scans, recoveries, metadata load). It reads the
// stream a bank page at a time with four page buffers in flight ahead of
// the consumer, follows the chain of erase blocks forwards (`next`) or
// backwards (`prev`), stops after a given number of block hops, passes over
// each block's header area and over filler, and offers byte-exact copy,
// skip and peek to the scans.
//
// Positions are {block, byte offset in the block}. A page address holds the
// block in bits 0-15 and the bank page in bits 16-31; block 0xFFFF marks a
// buffer without a page (the end of the stream).
//
// Filler (0xF3 power-cut pad, 0xF7 pad, 0xFA fill, 0x00) is passed over 8
// bytes at a time: records start on the packet grid, but stepping in the
// filler's own unit never overshoots a record. An erased byte (0xFF) ends a
// block's stream; an erased page reads as 0xFF.
//
// Thread safety: one thread uses a reader at a time. Page completions run
// in the NAND completion path and touch only their own buffer, under its
// spin lock.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

struct qvo_log;

inline constexpr int LOG_READ_FORWARD = 0;
inline constexpr int LOG_READ_BACKWARD = 1;
inline constexpr int LOG_READ_BUFFERS = 4;
inline constexpr std::uint16_t LOG_READ_NO_BLOCK = 0xFFFF;

struct log_position {
    std::uint64_t offset = 0;
    std::uint16_t block = LOG_READ_NO_BLOCK;
};
inline bool operator==(const log_position& a, const log_position& b) {
    return a.block == b.block && a.offset == b.offset;
}

struct reader_buffer {
    std::vector<std::uint64_t> data;  // the page (8-byte aligned for DMA)
    std::uint16_t block = LOG_READ_NO_BLOCK;
    std::uint16_t page = 0;
    std::uint64_t offset = 0;  // of the page's first byte in its block
    std::int32_t size = 0;     // stream bytes of the page
    std::int32_t status = 0;   // 0 read, -2 no page, -5 no request, else the read's error
    bool ready = true;         // protected by lock
    kqvo_spinlock lock;
    kqvo_wait_queue waiters;
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(data.data()); }
};

struct log_reader {
    qvo_log* log = nullptr;
    int direction = LOG_READ_FORWARD;
    int stop_count = -1;  // block hops left; -1 unlimited
    std::uint64_t last_yield = 0;
    int last_opcode = 0;  // last opcode before unwritten space, reading forward
    char position_text[128] = {};
    int error_count = 0;
    std::uint32_t cur_offset = 0;  // in the current buffer
    int cur_buffer = 0;
    reader_buffer buffers[LOG_READ_BUFFERS];
};

// 0 or -12. Every buffer starts without a page, ready.
int log_reader_open(log_reader** out, qvo_log* log);
// Waits for every outstanding read and frees the reader; the first negative
// buffer status, else 0. A null reader gives 0.
int log_reader_close(log_reader* r);
// Waits for outstanding reads, sets direction and stop count, clears the
// error count and fills the ring from `at` (null: the head block's start).
// 0, -2 (no block) or the first page's read status.
int log_reader_seek(log_reader* r, const log_position* at, int direction, int stop_count);

// The next record's opcode, passing over block headers, filler and
// unwritten space (to the next block while hops are left). 0, -2 (end of
// stream), -5 (errors counted), -22 (a block without opener) or a read error.
int log_reader_next_opcode(log_reader* r, std::uint8_t* opcode);
// The opcode byte at the position, 0x9_ folded to 0x90 and 0xA_ to 0xA0.
int log_reader_peek(log_reader* r, std::uint8_t* opcode_class);
// Copies `n` bytes from the position (spanning pages) without moving.
int log_reader_copy(log_reader* r, void* out, std::uint32_t n);
// Moves `n` bytes in the reading direction: 0, -2 or a read error.
int log_reader_skip(log_reader* r, std::uint64_t n);
// Moves `n` bytes back against a forward reader (within the loaded pages).
int log_reader_step_back(log_reader* r, std::uint32_t n);
// Skips the record of `opcode`: its length rounded up to whole packets.
// -22 for an opcode without a length.
int log_reader_skip_record(log_reader* r, std::uint8_t opcode);
// The 56-bit LBA of the label at the position (0 when unreadable).
std::uint64_t log_reader_label_lba(log_reader* r);
// Where the reader stands; block 0xFFFF at the end.
log_position log_reader_where(const log_reader* r);
// "block:page+offset (byte offset in block)" in the reader's scratch.
const char* log_reader_position(log_reader* r);
// Diagnostic print of the reader and the bytes around its position.
void log_reader_dump(log_reader* r);

// The opcode's class: any 0x9_ is 0x90, any 0xA_ is 0xA0.
inline std::uint8_t log_opcode_class(std::uint8_t opcode) {
    const std::uint8_t kind = opcode & 0xF0;
    return kind == 0x90 || kind == 0xA0 ? kind : opcode;
}

// Bytes a record of `opcode` takes in the stream: its length rounded up to
// whole packet slots (records are placed on the packet grid and padded to
// it); -22 for an opcode without a length.
long log_record_stride(std::uint8_t opcode, const qvo_log* log);

}  // namespace qvo::driver
