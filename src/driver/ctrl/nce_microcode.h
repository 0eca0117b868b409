// The NAND engines' microcode: an archive in the controller's management
// directory (record type 0) holding images, of which the driver picks the
// one for its engine variant, checks it and queues it to the engine through
// the hardware command queue.
//
// Archive header (48 bytes): magic 0x02281989, valid word, record length,
// type 0, lowest firmware version (inclusive), firmware limit (exclusive).
// Image: magic 0x11A2BFDC, status word (0 usable), payload length, flags
// (bit 2 poisoned, the rest the kind), version (bytes 2.1.0), revision,
// CRC-16/CCITT-FALSE of the payload, payload: sections {type, word count,
// words}; type 1 loads (first word the load address), type 2 is text,
// count 0 ends.
//
// Command queue: 8-byte slots {value, register address}, the register given
// from the start of the memory window (0x8000 + register offset).
//
// REQUIRES: channel configuration, alone on the card.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

inline constexpr int microcode_error = -32768;

struct cmd_entry {
    std::uint32_t value;
    std::uint32_t address;  // from the start of the memory window
    bool byte_split;
};

// Appends entries to the card's command queue (byte-split entries as four
// single-byte slots) and returns the slots used.
unsigned ctrl_cmd_queue_append(nand_dev* nd, const cmd_entry* entries, unsigned count);

// Loads the engine microcode, up to three attempts: 0, or the last
// attempt's error (-32768 for any archive or image fault, -2 without memory).
int nce_microcode_boot(nand_dev* nd);
// One attempt: the archive, the image of the engine variant's kind, its load.
int nce_microcode_load_once(nand_dev* nd);
// The images of the archive that fits the running firmware: 0 or -32768.
int nce_archive_read(nand_dev* nd, std::vector<std::uint8_t>* images);
// The first usable image of `kind`; null when the walk meets a bad image first.
const std::uint8_t* nce_image_find(nand_dev* nd, const std::uint8_t* images, std::uint32_t length, std::uint32_t kind);
// Queues the image's load sections: 0 or -32768.
int nce_image_load(nand_dev* nd, const std::uint8_t* image);
// The image kind an engine variant takes.
std::uint32_t nce_wanted_kind(unsigned engine_variant);

}  // namespace qvo::driver
