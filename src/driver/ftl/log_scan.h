// The packet-stream scan: a walk of the log's records from a start
// position, each handed to a handler of the caller's table, and the pass
// around it; the two recoveries that run before a rebuild (an interrupted
// atomic write, an interrupted erase); the run reader the data handlers use.
//
// Handler slots (an empty slot skips its record):
//   0 trim note (0xA0, 79E0-79EF)          scan, note copy, position
//   1 checkpoint note (0x87)               scan, 40-byte note
//   2 data packet (0x9_) and unit
//     descriptor packet (SYS_LBA_UNITS)    scan, opcode, LBA, position; consumes
//   3 erase-block note (SYS_LBA_EB_NOTE)   scan, packet copy, position
//   4 metadata header (0x89)               scan, 40-byte header, position
//   5 metadata block (0x8E)                scan, opcode, LBA; consumes
//   6 atomic discard note (79F0-79FF)      scan, 64-byte note, position
//   7 validity bitmap packet (SYS_LBA_VBM) scan, opcode, LBA, position; consumes
//   8 erase note (79D0-79DF)               scan, 88-byte note
//
// Thread safety: scans run on the attach thread while the log is SCANNING
// and no agent runs; the reader's completions touch only its buffers.
#pragma once

#include <cstdint>

#include "driver/ftl/log_reader.h"

namespace qvo::driver {

struct qvo_log;
struct log_scan;

struct scan_handlers {
    int (*trim_note)(log_scan* s, const std::uint8_t* note, const log_position& at) = nullptr;
    int (*checkpoint_note)(log_scan* s, const std::uint8_t* note) = nullptr;
    int (*data)(log_scan* s, std::uint8_t opcode, std::uint64_t lba,
                const log_position& at) = nullptr;
    int (*eb_note)(log_scan* s, const std::uint8_t* packet, const log_position& at) = nullptr;
    int (*metadata_header)(log_scan* s, const std::uint8_t* header,
                           const log_position& at) = nullptr;
    int (*metadata_block)(log_scan* s, std::uint8_t opcode, std::uint64_t lba) = nullptr;
    int (*atomic_discard)(log_scan* s, const std::uint8_t* note, const log_position& at) = nullptr;
    int (*bitmap)(log_scan* s, std::uint8_t opcode, std::uint64_t lba,
                  const log_position& at) = nullptr;
    int (*erase_note)(log_scan* s, const std::uint8_t* note) = nullptr;
};

struct log_scan {
    qvo_log* log = nullptr;
    const scan_handlers* handlers = nullptr;
    log_reader* reader = nullptr;
    void* context = nullptr;  // the handlers' own state
    // False once a detach asked the attach to give way (the walk ends -4).
    bool (*still_attaching)(void* context) = nullptr;
    void* attach_context = nullptr;
    std::uint16_t last_block = 0xFFFF;  // of the previous record, for blocks touched
};

// Walks records until `end` (0), the stream's end (-2), a detach (-4), an
// abort (-22) or a handler's or the reader's error. The reader stands at
// the first record to walk.
int log_scan_run(log_scan* s, const log_position& end);
// One pass from `start` to `end`: 0 or the error. A stream whose last
// record before unwritten space was a power-cut pad sets LOG_FLAG_POWERCUT.
int log_scan_pass(log_scan* s, const log_position& start, const log_position& end);

// Consumes the run of packets continuing the one at the reader (label
// `opcode`, `lba`), adding them to `count`. 0 or an error.
int scan_data_run(qvo_log* log, log_reader* r, std::uint32_t* count, std::uint8_t opcode,
                  std::uint64_t lba);

// Flag of the log: the last pass found a power cut.
inline constexpr std::uint32_t LOG_FLAG_POWERCUT = 1u << 5;

// Packet index of a position on the packet grid, or -1 off the grid.
std::int64_t scan_packet_index(const qvo_log* log, const log_position& at);

}  // namespace qvo::driver
