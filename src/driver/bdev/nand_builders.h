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

#include "driver/bdev/nand_request.h"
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

// Chain callback of the non-blocking builders: runs the request's
// `user_fn` with the request and its `user_data`.
void nand_request_user_done(nand_request* req, std::uint64_t bytes, std::uint32_t count, void* arg);

// Erases `block`. `result`, when given (60 bytes), is zeroed and receives
// the map of ECC positions whose erase reported a failure.
int nand_erase_eb(nand_dev* nd, std::uint16_t block, void* result, std::uint64_t extra_flags);
// Starts the erase of `block` without waiting: `done` runs at completion
// with the request (its status) and `user_data`; `result` (60 bytes, when
// given) must live until then. -12 when no request could be had (nothing
// submitted, `done` never runs); else 0 or the submission's error, and the
// request completes either way.
int nand_erase_eb_start(nand_dev* nd, std::uint16_t block, void* result, nand_request_user_fn done,
                        std::uint64_t user_data);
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
// Starts the same read without waiting: `done` runs at completion with the
// request (its status) and `user_data`; `buffer` must live until then. -12
// or -14 when nothing was submitted (`done` never runs); else 0 or the
// submission's error, and the request completes either way.
int nand_read_media_start(nand_dev* nd, std::uint16_t block, std::uint64_t offset, void* buffer,
                          std::uint32_t length, nand_request_user_fn done, std::uint64_t user_data);
// A probe read of `length` bytes of which only the last 8 are kept.
int nand_check_read(nand_dev* nd, std::uint16_t block, std::uint64_t offset, std::uint32_t length);

// Append-point builders. Results as above; the append point must have been
// opened ("open append_point") before appends name it.
inline constexpr int nand_opt_no_wait = 0x1;  // appends: submit and return
inline constexpr int nand_opt_groomer = 0x10;

// Registers `ap` on its device (a default append point becomes the
// device's; a second default is refused with -19).
int nand_open_append_point(append_point* ap);
// Closes the append point's block (index, padding, footer) and takes it
// off the device; `out_block` gets the block closed (0xFFFF: none).
int nand_close_append_point(append_point* ap, std::uint16_t* out_block);
// Closes `block` when it is the append point's open block; `out_closed`
// tells whether it was.
int nand_advance_append_point(append_point* ap, std::uint16_t block, bool* out_closed);

// The packed location of an append's first log vector: block in bits 0-15,
// first packet in bits 32-63.
inline std::uint64_t nand_location_pack(std::uint16_t block, std::uint32_t packet)
{
    return block | static_cast<std::uint64_t>(packet) << 32;
}

// Fills `req` as the append of one record of at most 88 bytes, copied into
// its inline buffer; the record's first 8 bytes are its label (opcode,
// LBA). 0, -22 for a longer record, or the mapping's error.
int nand_request_setup_append(nand_request* req, append_point* ap, const void* record, std::uint32_t length,
                              int options);
// Appends one record. With nand_opt_no_wait the request is submitted and
// `user_fn` (when given) runs at completion with the request (its status
// and log vectors) and `user_data`; otherwise the call waits, stores the
// packed location in `out_location` (when given) and returns the status.
int nand_append_record(append_point* ap, const void* record, std::uint32_t length, int options,
                       std::uint64_t* out_location, nand_request_user_fn user_fn, std::uint64_t user_data);
// Appends `count` whole packets of `data` (count x payload bytes) with
// labels from the 64-bit `packet_word` (opcode in bits 56-63, first LBA
// below), without waiting; `done` runs at completion with the request
// (status, log vectors) and `user_data`. 0 or the submission's error.
int nand_append_packets(append_point* ap, const log_geometry& geometry, std::uint64_t packet_word,
                        std::uint32_t count, const void* data, nand_request_user_fn done, std::uint64_t user_data);
// Reads `packets` erase-block index packets (opcode 0xA0, LBAs from
// 0xFF_FFFF_FFFF_7A00) at byte `offset` of `block` under the device's grid,
// without waiting; `done` runs at completion with the request (its status)
// and `user_data`. 0 or the submission's error.
int nand_read_index_packets(nand_dev* nd, std::uint16_t block, std::uint64_t offset, void* buffer,
                            std::uint32_t packets, nand_request_user_fn done, std::uint64_t user_data);
// Reads `count` packets starting at packet slot `first_packet` of `block`
// under `geometry`: their labels must carry `opcode` and the LBAs from
// `first_lba` on; the payloads land in `buffer`.
int nand_read_packets(nand_dev* nd, const log_geometry& geometry, std::uint16_t block, std::uint32_t first_packet,
                      void* buffer, std::uint32_t count, std::uint8_t opcode, std::uint64_t first_lba);

// Prepares the context's request as a masked page read of the bank page of
// `block` that holds byte `byte` of packet slot `packet` (slots of
// `geometry`): the context's 256-byte page buffer, cleared here, is the
// mask (bit i: the i-th stretch of the bank page, the first being the slot
// or slot part the page begins with; on bank page 0 the block header area
// is always skipped). `out_first_packet` receives the slot in which the bank
// page begins. The caller sets mask bits, maps the buffer for the delivered
// bytes, sets the request's length and submits it. Returns 0.
int nand_masked_page_read_setup(nand_dev* nd, const log_geometry& geometry, veltra_ioctx* ioctx,
                                std::uint16_t block, std::uint32_t packet, std::uint32_t byte,
                                std::uint32_t* out_first_packet);

}  // namespace qvo::driver
