// NAND read commands: which pads and rows a byte range of one bank's page
// unit touches, the widening of a range around a pad rebuilt from parity,
// the split over the planes, and the command streams of a read (entry
// format and registers in nand_cmd.h).
//
// A bank's page unit is ECC sectors of U bytes (with ECC; V data bytes)
// laid out round-robin over the bank's good data pads, row after row, first
// through plane 0 and then through plane 1.
//
// The read-level decision is the installed `read_level_apply` hook's
// (nand_cmd_state.h); without one, and for raw reads, every read keeps the
// level (outcome 0).
//
// Thread safety: as nand_cmd.h: under the caller's command-queue lock,
// no waiting, no allocation.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_cmd.h"

namespace qvo::driver {

// Where a read lies and what it must fetch (read_pad_select).
struct read_pads {
    std::uint32_t bytes_before = 0;  // data bytes a rebuild fetches before the range
    std::uint32_t bytes_after = 0;
    std::uint32_t first_pad = 0;
    std::uint32_t row = 0;
    std::uint32_t pad_mask = 0;
    std::uint32_t rebuild_code = 0;  // skipped pad << 5 | parity pad; 0 none
};

// One read of `raw_length` bytes at `media_address` (offset in data bytes,
// turned into a raw offset here). The caller appends the descrambler seeds
// after it.
void nand_read_commands(nand_dev* nd, nand_cmd_request* request, const nand_cmd_block& block,
                        std::uint64_t media_address, std::uint32_t raw_length);

// Builds a read at a raw offset: pad selection, plane split, level decision,
// stream. `*length` may grow (rebuild). Returns the level outcome 0, 1 or 2.
int read_commands_build(nand_dev* nd, nand_cmd_request* request, const nand_cmd_block& block,
                        std::uint64_t media_address, std::uint32_t* length, bool raw,
                        std::uint32_t* codewords_before, std::uint32_t* codewords_after);

// Pad selection of a range of `*length` raw bytes at raw offset `offset` in
// `bank`: 1 for a partial-stripe read (fewer sectors than data pads), else 0.
int read_pad_select(nand_dev* nd, nand_cmd_request* request, const nand_cmd_block& block, unsigned bank,
                    std::uint32_t offset, std::uint32_t* length, read_pads* out);

// Whether pad `pad` holds one of `count` sectors from sector `first` when
// the data pads are `data_mask` (r of them).
bool pad_in_read_span(std::uint32_t data_mask, std::uint32_t r, std::uint32_t first, std::uint32_t count,
                      std::uint32_t pad);

// Whole-stripe read (data and parity pads) of the request's stripe fields.
void stripe_read_commands(nand_dev* nd, nand_cmd_request* request, const nand_cmd_block& block);

}  // namespace qvo::driver
