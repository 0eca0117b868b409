// The issue handlers: each turns one prepared request into command-queue
// entries, chosen by the request's op.
//
//   page program  the program set-up of the bank page (when no page is open
//                 in the in-flight window), write descriptors and DMA for the
//                 request's data (or filler), then the window advance that
//                 closes the page and queues its page-complete command;
//   read          per bank page of the range, aligned to whole vstripes: the
//                 NAND page read (doorbell and tag word), skip and deliver
//                 descriptors, DMA for the delivered bytes and the group end;
//                 a read of kind "zeros" delivers zeros without the media;
//   erase         the erase commands of every bank; the block becomes
//                 "ERASED_PARTIAL" and the request waits for every bank to
//                 report its commands done;
//   barrier       nothing to write.
// Every handler that finishes a request's issue sets NAND_REQ_ISSUED (bit
// 39), which the post-issue step reads.
//
// REQUIRES: the channel's submit lock and the card's command lock; the
// request is prepared (nand_dispatch.h).
#pragma once

#include <cstdint>

#include "driver/bdev/hcq.h"

namespace qvo::driver {

struct nand_dev;
struct nand_request;
struct nand_issue;
struct request_track;

struct issue_context {
    nand_issue* issue = nullptr;
    request_track* track = nullptr;
    hcq_stream stream;
};

// Runs the handler of the request's op: 0, or a negative errno that fails
// the request (the request's status is set; nothing more is issued for it).
int nand_issue_request(nand_dev* nd, nand_request* req, issue_context* ctx);

// The append and append-point ops (nand_issue_append.cpp).
int nand_issue_append_op(nand_dev* nd, nand_request* req, issue_context* ctx);

// The window's view of the card's geometry: the bank page holding a byte.
int nand_issue_locate(nand_dev* nd, std::uint16_t block, std::uint64_t offset, struct bank_page* out);

// Data bytes of one vstripe (reads are aligned to whole vstripes).
std::uint32_t nand_vstripe_data_bytes(nand_dev* nd);

// Pads the open bank page of the window to its end with filler, so that it
// can be closed and programmed: 0 when nothing was open.
int nand_issue_pad_open_page(nand_dev* nd, nand_issue* issue);

}  // namespace qvo::driver
