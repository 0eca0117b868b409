// Builders of the simple media operations: each takes a request, fills it
// for one op, submits it and, for the blocking ones, waits for it and
// returns its status.
//
// Blocking builders sleep twice (for a request and for its completion) and
// must be called below dispatch level. Results: the request's status as the
// completion path left it; -12 when no request can be had (failed channel);
// -14 when the buffer cannot be mapped; -22 for unaligned or odd-sized
// reads, which never reach the queue.
#pragma once

#include <cstdint>

#include "driver/port/kqvo_sgl.h"

namespace qvo::driver {

struct nand_dev;
struct append_point;

// Caller options of the barrier builder.
inline constexpr int nand_opt_high_priority = 0x2;
inline constexpr int nand_opt_flush = 0x4;         // flush unless power-cut flush is on
inline constexpr int nand_opt_flush_always = 0x8;  // wins over nand_opt_flush

// Maps `length` bytes at `buffer` into the list in `*slot`. An empty slot
// first gets a list with one entry per 4 KiB page the buffer touches; on a
// mapping error a list made here is freed and the slot left empty (a given
// list stays as it is). 0, -12 or -14.
int kqvo_sgl_map_buffer(kqvo_sgl** slot, const void* buffer, std::uint32_t length);

// Erases `block`. `result`, when given (60 bytes), is zeroed and receives
// the map of ECC positions whose erase reported a failure.
int nand_erase_eb(nand_dev* nd, std::uint16_t block, void* result, std::uint64_t extra_flags);
// Programs bank page `page` of `block` from `buffer` (`length` bytes). With
// `wait_flush` it completes only once the card reports the page programmed.
int nand_program_page(nand_dev* nd, std::uint16_t block, std::uint16_t page, const void* buffer,
                      std::uint32_t length, bool wait_flush);
// A barrier on `ap` (options above).
int nand_barrier(nand_dev* nd, append_point* ap, int options);
// Reads `length` bytes at byte `offset` of `block` into `buffer`.
// `result_word` (when given) receives the read's result word; `cb_ctx`
// becomes the request's callback context.
int nand_read_media(nand_dev* nd, std::uint16_t block, std::uint64_t offset, void* buffer, std::uint32_t length,
                    std::uint64_t extra_flags, std::uint64_t* result_word, void* cb_ctx);
// A probe read of `length` bytes of which only the last 8 are kept.
int nand_check_read(nand_dev* nd, std::uint16_t block, std::uint64_t offset, std::uint32_t length);

}  // namespace qvo::driver
