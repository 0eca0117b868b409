// Preparation of requests before they are queued for issue, and
// submission of a checked chain.
//
// Every request of a chain is prepared by the handler of its op: the
// channel target it runs on, the flush-ring slots it needs (credits), the
// first bank it touches, remembered parity substitutions of reads and the
// DMA mapping of its data. A failure of any member fails the whole chain,
// which then completes from the fail queue without reaching the hardware.
//
// Flush credits for c bytes with u bytes per flush record and e extra slots
// per bank: [c >= u] + ceil(c / u) + e x banks + 1.
//
// Thread safety: preparation runs in the submitting thread before the chain
// is visible to the worker (or, for a resubmission, under the queue lock);
// it touches only the request.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct nand_dev;
struct nand_request;

// 0, or the handler's refusal: -5 on a failed or stopping channel, -22 for
// a malformed request, -95 for an op this channel does not prepare, 1 for a
// binary command with too many data entries. A refusal is logged
// ("%s: request %s %p %s %d").
int nand_request_dispatch(nand_request* req);
// Prepares every member (all are dispatched); the first non-zero result
// fails the chain (every member: flag 0x2 and that status).
int nand_request_chain_prepare(nand_request* head);
// Maps the request's list for DMA once: 0, -22 without an I/O context or a
// list.
int nand_request_dma_map(nand_request* req, bool read);
// Sets the request's credits needed and the length it moves.
void flush_credits(nand_dev* nd, nand_request* req, std::uint64_t length, std::uint32_t ap_extra);

// Submits a checked chain: prepares it, queues it (a failed chain on the
// fail queue) and runs an issue pass. 0 or the preparation's error; the
// chain completes exactly once either way.
int nand_request_submit(nand_request* head);
// Submits the chain of the context's request and waits for it: the
// request's status; the caller reads the results and frees the request.
int nand_request_submit_wait(struct veltra_ioctx* ioctx);
// Submits the chain of the context's request, waits for it and frees it:
// the request's status.
int nand_request_submit_sync(struct veltra_ioctx* ioctx);

}  // namespace qvo::driver
