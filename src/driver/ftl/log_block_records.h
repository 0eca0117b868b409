// The records of one erase block of the data log, read back label by label.
// Records and packets follow each other packet_size bytes apart from the end
// of the block's header area; a flush pads the rest of its page with filler
// (8-byte steps) and the stream goes on after it; the first erased label
// ends the block's stream.
//
// Thread safety: reads the media synchronously; the caller keeps the block
// from being erased meanwhile (attach, before the log runs).
#pragma once

#include <cstdint>
#include <vector>

namespace qvo::driver {

struct qvo_log;

struct log_slot_label {
    std::uint64_t offset;  // byte offset of the label in the block
    std::uint8_t opcode;
    std::uint64_t lba;
};

// The labels of `block` in stream order. 0 or the read's error.
int log_block_labels(qvo_log* log, std::uint16_t block, std::vector<log_slot_label>* out);
// `bytes` bytes of the block's stream from byte `offset`.
int log_stream_read(qvo_log* log, std::uint16_t block, std::uint64_t offset, std::uint8_t* out,
                    std::uint32_t bytes);
// The payloads of `count` consecutive packets from the one labelled at
// `offset`, without their labels.
int log_payloads_read(qvo_log* log, std::uint16_t block, std::uint64_t offset, std::uint32_t count,
                      std::uint8_t* out);

}  // namespace qvo::driver
