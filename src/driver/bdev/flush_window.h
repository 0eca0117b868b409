// The in-flight page window: one flush record per bank page being written.
//
// Data reaches the card's page buffers piece by piece; a bank page is
// programmed only once it is full and its page-complete command is queued.
// A record is
//   open       the first byte of its bank page was issued;
//   closed     the page is full, its page-complete command not yet queued
//              (records from `done` up to `open_mark`);
//   completed  the page-complete command is queued; requests waiting for
//              this record's sequence go back to issue;
//   done       the card reported the page programmed;
//   retired    taken off the ring at `tail`, oldest first.
// `open_mark` equals `head` when no record is open; a record is open while
// `open_mark` is one behind `head`.
//
// Sequence numbers and program counters compare in wrap-around arithmetic
// (signed difference), so the window runs for ever.
//
// Thread safety: `lock` guards the indices and records; the page-complete
// commands are queued under it. Requests go back to the issue queues only
// after it is released.
// REQUIRES (every function that queues commands): the caller holds the
// card's command lock, which is taken before the flush lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace qvo::driver {

struct nand_dev;
struct nand_request;

inline constexpr unsigned flush_ring_records = 128;

// Page-complete command: this value to this register of the command queue's
// register window.
inline constexpr std::uint32_t flush_page_complete_value = 0x37;
inline constexpr std::uint32_t flush_page_complete_register = 0xD0C;

struct flush_record {
    std::uint16_t block = 0;
    std::uint16_t page = 0;
    std::uint16_t page_copy = 0;
    std::int32_t data_bytes = 0;
    std::uint64_t offset = 0;          // byte offset of the bank page in the block
    std::uint8_t failed = 0;           // the card reported a program failure
    std::uint8_t done = 0;             // the card reported the page programmed
    std::uint8_t cleared = 0;
    std::uint16_t bank = 0;
    std::int32_t counter_snapshot = 0; // the bank's program counter once this page was counted
    std::int32_t data_bytes_copy = 0;
    std::int32_t seq = 0;
    std::uint64_t close_time = 0;      // microseconds since boot
    std::uint32_t status[15] = {};     // 480-bit failure map by ECC position
    std::uint8_t priority = 0;         // bit 20 of the opening request's flags
};

// A write position inside an erase block: block and byte offset of data.
struct media_position {
    std::uint16_t block = 0xFFFF;
    std::uint64_t offset = 0;
};

// The bank page that holds a byte of a block.
struct bank_page {
    std::uint16_t page = 0;       // bank page number in the block
    std::uint32_t in_page = 0;    // byte offset of the position in that page
    std::uint32_t data_bytes = 0; // data bytes the page carries
    std::uint64_t page_offset = 0;// byte offset of the page in the block
};

// What the window needs of its surroundings. Every member is optional
// except `locate`.
struct flush_ops {
    // The bank page of byte `offset` of `block`: 0, or -22 past the block.
    int (*locate)(nand_dev* nd, std::uint16_t block, std::uint64_t offset, bank_page* out) = nullptr;
    // Queues the program set-up of a newly opened record's page.
    // REQUIRES: command lock held.
    void (*page_setup)(nand_dev* nd, const flush_record& record) = nullptr;
    // Queues one command-queue entry. REQUIRES: command lock held.
    void (*queue_entry)(nand_dev* nd, std::uint32_t value, std::uint32_t reg) = nullptr;
    // Hands every request waiting for a flush sequence at or before `seq`
    // back to the issue queues (called with no lock of the window held).
    void (*release_waiters)(nand_dev* nd, std::int32_t seq) = nullptr;
    // Wakes the channel worker when it has work.
    void (*wake_worker)(nand_dev* nd) = nullptr;
    // One issue pass of the channel worker (the empty-window wait runs it).
    void (*issue_pass)(nand_dev* nd) = nullptr;
    // A retired record reported a program failure: the in-flight requests
    // whose issued range of flush sequences holds it take the failure.
    // Returns whether requests are still in flight. Called with no lock of
    // the window held (the in-flight table reads the window under its own).
    bool (*page_failed)(nand_dev* nd, const flush_record& record) = nullptr;
    // True when requests are in flight (so a retirement asks for issue).
    bool (*requests_in_flight)(nand_dev* nd) = nullptr;
};

struct flush_window {
    std::mutex lock;
    flush_record records[flush_ring_records];
    std::int32_t head = 0;       // next free record
    std::int32_t open_mark = 0;  // == head: no record open
    std::int32_t done = 0;       // next closed record to complete
    std::int32_t tail = 0;       // oldest record not yet retired
    std::int32_t seq = 0;        // last sequence handed out
    media_position write_pos;    // where the last advance left the write position
    std::vector<std::uint32_t> program_counters;  // per bank
    std::uint64_t completions = 0;                // page-complete commands queued
    const flush_ops* ops = nullptr;
};

inline unsigned flush_index(std::int32_t i) { return static_cast<std::uint32_t>(i) % flush_ring_records; }

// Empties the window and sizes the per-bank program counters.
void flush_window_reset(flush_window* w, unsigned banks, const flush_ops* ops);

// Advances `pos` by `bytes` media bytes of bank-page data, opening a record
// when a page starts and closing (and completing) it when the page fills.
// Returns `bytes`, or a negative errno (-22 position past the block, -28 no
// free record) with the position left where it stopped.
// REQUIRES: command lock held.
long flush_advance(nand_dev* nd, flush_window* w, media_position* pos, const nand_request* req,
                   std::uint64_t request_flags, std::uint64_t bytes);

// Opens a record for `page`: 0, -28 when the block is 0xFFFF or every record
// is in use ("out of flush records"; nothing is overwritten).
// REQUIRES: command lock held.
int flush_open(nand_dev* nd, flush_window* w, std::uint16_t block, const bank_page& page, std::uint64_t request_flags);

// Completes the oldest closed record: counts the page in its bank's program
// counter, queues the page-complete command and releases the requests that
// waited for it. REQUIRES: command lock held; a closed record exists.
void flush_close_oldest(nand_dev* nd, flush_window* w);

// Completes every closed record (the channel worker, each issue pass).
// REQUIRES: command lock held.
void flush_complete_closed(nand_dev* nd, flush_window* w);

// Asks the channel worker to pad and flush the open page.
void flush_request(nand_dev* nd, flush_window* w);

// The card reports that `bank` has programmed up to its program counter
// `counter`: matching records are marked done and the done records at the
// tail retired.
void flush_retire(nand_dev* nd, flush_window* w, unsigned bank, std::uint32_t counter);

// The card reports a failed program of `bank` at `counter` with a 480-bit
// failure map: the matching closed record is marked failed (first map
// copied, later ones ORed in). True when a record matched.
bool flush_record_fail(flush_window* w, unsigned bank, std::uint32_t counter, const std::uint32_t map[15]);

// Waits until every record is retired or the channel has failed, running
// an issue pass every millisecond. 0, -5 on a failed channel, -110 when
// records are still pending after 30 s of waiting.
int flush_wait_empty(nand_dev* nd, flush_window* w);

// Sequence of the open or newest record (for requests that must wait for
// the window's current contents), and whether a record is pending.
std::int32_t flush_current_seq(flush_window* w);
bool flush_pending(flush_window* w);
// True when the oldest pending record's sequence is after `seq` (or the
// window is empty): a request waiting for `seq` may complete.
bool flush_passed(flush_window* w, std::int32_t seq);
// Free records (admission of writes).
unsigned flush_free_records(flush_window* w);

}  // namespace qvo::driver
