// Low-level format: turns a card that no block device holds into an empty
// device with a new format record. The request is checked field by field,
// the card claimed for the format, and a format thread ("qvo-fmt-<device>")
// writes through its own append channel: a note of every usable block's
// wear, then batch by batch a note of the coming erase and the erases
// (pad failures go to the media event log), and a format note at the end.
// The channel's blocks carry headers with the new format record and the NV
// data; the LEB map is brought up to date at the end.
//
// Request record (56 bytes, little-endian): +0 u32 sector size (0: the
// card's default); +4 u32 format type (0 refused); +8 u64 sectors; +16 16
// bytes volume id; +33 u8 fast-rescan level; +34 u8 wear-scan option; +36
// u8 2: sparse; +37 u8 persistent trim; +38 u8 atomic writes; +39 u8 require
// existing NV data; +40 u64 logical sectors of a sparse format (0: 2^48);
// +52 u32 out: the format's number (the first after driver load is 101).
//
// Thread safety: one format per card (the claim); the request path and the
// thread meet through the card's attach state.
#pragma once

#include <cstdint>

#include "control_api/control_records.h"

namespace qvo::driver {

struct nand_dev;

inline constexpr std::uint32_t format_client_tag = 0xF0A3A73A;

// Checks the request and starts the format thread: 0 (the record's format
// number filled), or the check's error (-22, -12, -16, -11).
int format_request(nand_dev* nd, qvo::control_api::format_request_record* record);
// Packets a format at `sector_size` (0: the card's default) would give:
// over the usable blocks, the whole packets between header and footer.
std::uint64_t format_capacity_estimate(nand_dev* nd, std::uint32_t sector_size);
// The last format's result on this card (0 success), and whether one runs.
int format_result(nand_dev* nd);
bool format_running(nand_dev* nd);
// Cancels the card's format (or every format, at driver unload) and waits
// until the card is handed back. A format that has begun writing runs to
// its end first.
void format_cancel(nand_dev* nd);
void format_cancel_all();

}  // namespace qvo::driver
