// Controller commands carried as pipeline requests ("binary command"):
// the command's words go byte by byte into a bank's command register and
// the bank is kicked through the doorbell (code 10 with its report bit), in
// the order of the request's entries, when the channel worker issues it.
//
// Entries (12 bytes each, kept in the request's scratch area): u32 value,
// u32 window address (0x8000 + register), u8 byte-wise (the value goes as
// four single-byte writes, least significant first), 3 bytes unused. The
// tag slot's value (0xFFFFFFFF as built) becomes the request's tag when
// the request is prepared. The request completes once its bank has
// reported the doorbell run.
//
//   cmd 10           {10}, {value}, {tag}, doorbell of bank 0
//   cmd 11           {11}, {tag}, doorbell of the bank; reply into the buffer
//   bad-pad mask     {25}, {mask}, {tag}, doorbell of the bank
//   throttle (cmd 5) {5}, {B}, {A}, {C}, {tag}, doorbell of bank 0
//
// The caller submits the request (nand_request_submit_sync on its context),
// which waits for it and frees it.
#pragma once

#include <cstdint>

#include "driver/bdev/nand_request.h"

namespace qvo::driver {

struct nand_dev;

inline constexpr std::uint32_t binary_entry_bytes = 12;

// None (with "%s: Unable to allocate ioctx.") when no request can be had.
nand_request* ctrl_cmd10_request(nand_dev* nd, std::uint32_t value);
nand_request* ctrl_cmd11_request(nand_dev* nd, unsigned bank, void* buffer, std::uint32_t length);
nand_request* ctrl_bad_pad_mask_request(nand_dev* nd, std::uint32_t mask, unsigned bank);
// Fills a request the caller holds as the throttle command.
void ctrl_throttle_request_fill(nand_request* req, nand_dev* nd, std::uint32_t level_b,
                                std::uint32_t level_a, std::uint32_t level_c);

}  // namespace qvo::driver
