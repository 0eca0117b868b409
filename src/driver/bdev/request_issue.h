// Request issue and in-order completion on a card's channel.
//
// Issue: the channel worker takes prepared requests off the issue queues
// (a read of a page the card has not yet been told to program waits on the
// flush queue until that page is completed)
// while the command queue has room, runs each request's issue handler under
// the command lock, files it in the in-flight table and announces the new
// entries to the controller. Each tagged command of a request (a doorbell
// followed by its tag word) is answered by one short completion record;
// a request that asked for a flush waits until the card reports the pages
// it wrote programmed; an erase waits until every bank it used reports a
// command count at or past the erase's own doorbells, the report that
// follows any failure record of the erase.
//
// Completion: the ring drain counts the records down; the service pass
// collects requests strictly in issue order (request_inflight.h), finishes
// each (status, op completion, chain counters) and completes a chain when
// its last request finishes: per-op statistics, the chain's callback, the
// synchronous waiter, and the chain freed unless a synchronous caller owns
// it.
//
// Completion records the card writes (ring format in intr_ring.h):
//   0x5B  short completion: header bits 17-31 the request tag;
//   0x30  detailed completion: payload word 0 bits 9-23 the request tag,
//         then one pair of 16-bit counts per pad;
//   0xAA  an uncorrectable sector of a read: word 0 the tag word (tag in
//         bits 9-23), word 1 the sector, before the read's 0x5B;
//   0x51  a program failed: header bits 8-11 the bank, bits 12-31 the
//         bank's program count; 15 words of failed pads, then the trailer;
//   0x50  page programmed: header bits 8-11 the bank, bits 12-31 the number
//         of pages the bank has programmed since the queue started.
//
// Thread safety: issue under the channel's submit lock; finishing under the
// issue record's retire lock for the shared lists; the record counts are
// atomics the drain changes from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/ctrl/nand_dev.h"
#include "driver/ctrl/ring_records.h"

namespace qvo::driver {

struct nand_request;
struct nand_issue;

// REQUIRES: the submit lock. Issues pending requests while the command
// queue has room; the number issued.
int request_issue_loop(nand_dev* nd);
// REQUIRES: the submit lock. Issues one prepared request.
void request_issue_one(nand_dev* nd, nand_request* req);
// Collects and finishes the requests that completed; true when any did.
bool request_complete_pass(nand_dev* nd);
// Finishes a list of collected or failed requests.
void request_list_finish(nand_dev* nd, std::vector<nand_request*>* list);
// Marks a request failed (-5 unless it has a status) and puts it on the
// bad-state list; true when it failed now.
bool request_fail_to_retire(nand_dev* nd, nand_request* req);

// Completion entry point of the request builders: stamps and evaluates the
// request, retires it and runs a service pass; the request's result.
int nand_hw_request_complete(nand_request* req);
// As nand_hw_request_complete, but while completions are held the request
// is parked (its result is returned all the same).
int nand_hw_request_complete_or_hold(nand_dev* nd, nand_request* req);
// Holds completions back until the matching release.
void request_hold(nand_dev* nd);
// Drops one hold; the last one retires every parked request in arrival
// order and asks for issue.
void request_hold_release(nand_dev* nd);
// Finishes one request (status, op completion, chain counters); `count`
// adds it to the per-op statistics.
void nand_request_retire(nand_dev* nd, nand_request* req, bool count);

// Ring drain: a short or detailed completion record. Returns the drain's
// result bits: 5 when the request now waits for nothing (the service pass
// collects in issue order), else 1.
int request_record_short(nand_dev* nd, std::uint32_t header);
int request_record_detailed(nand_dev* nd, const std::uint32_t* payload, unsigned pads);
// Ring drain: a page-programmed report of `bank` at `counter`: 5 when
// requests are in flight (the worker must collect), else 1.
int request_record_programmed(nand_dev* nd, unsigned bank, std::uint32_t counter,
                              const std::uint32_t* fail_map);
// Ring drain: a failed program of `bank` at `counter` with its map of
// failed pads; the page-programmed report that follows retires it.
int request_record_program_failed(nand_dev* nd, unsigned bank, std::uint32_t counter,
                                  const std::uint32_t map[15]);
// Ring drain: an uncorrectable sector of a read (payload word 0 the read's
// tag word, tag in bits 9-23, transfer record in bits 0-8; word 1 the
// sector of that command): the read fails with -1024 and its error report
// (location, failing pad, banks, multi-pad byte, good data ahead) is filled
// for the read retry. False when the tag names no read in flight.
bool request_record_uncorrectable(nand_dev* nd, const std::uint32_t* payload);
// Ring drain: a packet label that differs from what a read expected
// (payload word 0 the read's tag word, words 2-3 the label found, 4-5 the
// label expected): the read fails with -5 instead of delivering another
// place's data. False when the tag names no read in flight.
bool request_record_mismatch(nand_dev* nd, const std::uint32_t* payload);
// Ring drain: a queue status naming failed pads (480-bit map) for the
// request tagged `tag`: an erase in flight fails with -5 and its result
// record takes the map. False when no erase in flight carries the tag.
bool request_record_pads_failed(nand_dev* nd, unsigned tag, const std::uint64_t failed[8]);
// Ring drain: a bank reported its commands run; 5 when requests wait.
int request_record_bank_done(nand_dev* nd);

// REQUIRES: the submit lock. A read of a page not yet completed in the
// in-flight window goes to the flush queue (the open page is flushed for
// it): true when it was put there.
bool request_write_hazard(nand_dev* nd, nand_request* req);
// Hands the reads that waited for flush record `seq` (or an earlier one)
// back to the issue queues.
void request_release_flush_waiters(nand_dev* nd, std::int32_t seq);

// Requests issued or queued for issue and not yet finished.
int requests_pending(nand_dev* nd);
// REQUIRES: the submit lock. Pads the open page so it is programmed, then
// completes closed pages and announces them.
void request_write_close(nand_dev* nd);
void request_flush_progress(nand_dev* nd);

}  // namespace qvo::driver
