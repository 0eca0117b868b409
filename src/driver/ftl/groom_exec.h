// The groomer's copying engine. It owns a ring of packet-sized slots backed
// by one buffer: a pass plans reads of the block's valid packets into free
// slots (one raw read per run of valid packets, cut at the run limit),
// parses each packet's label when its read has completed, and appends runs
// of parsed slots again as raw packets; when a write completes, every packet
// it carried moves in the forward map and the validity bitmap from its old
// place to its new one, but only where the map still points at the old
// place, so a host write or trim that completed meanwhile always wins.
//
// A pass fills the ring, waits for its reads, writes what it parsed and
// waits for the writes before it plans again, so at most one ring of reads
// or writes is in flight and a completed pass leaves nothing behind.
//
// Executor states: 0 reading, 1 reads draining, 2 writing, 3 writes
// draining, 4 done.
//
// Thread safety: `lock` guards the record; completions run in the NAND
// completion context and take it; the groom thread sleeps on `wake`.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/bdev/nand_request.h"
#include "driver/ftl/groom_control.h"
#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

struct groom_slot {
    std::uint32_t packet = 0;    // packet index within the block
    std::uint32_t run_left = 0;  // slots left in the planned read run, this one counted
    std::uint64_t lba = 0;       // from the packet's label
    std::int32_t run_end = 0;    // slot after the last of the write run starting here
    std::uint32_t dropped = 0;   // nonzero: not copied
    std::uint8_t opcode = 0;     // as read (flag nibble cleared for data and system packets)
};

struct groom_exec {
    // Block handed over by the groom queue, and the one the ring holds.
    std::atomic<std::uint16_t> selected_eb{0xFFFF};
    bool urgent = false;
    std::uint16_t eb = 0xFFFF;
    std::uint32_t packets = 0;  // packet slots of `eb`
    std::int32_t command_error = 0;
    qvo_log* log = nullptr;
    groom_control* gc = nullptr;

    kqvo_state thread_state;  // QVO_GRM_
    kqvo_wait_queue wake;
    std::int32_t waiters = 0;
    kqvo_spinlock lock;
    std::atomic<std::uint32_t> flags{0};  // groom_flag_*
    bool new_block = false;

    std::uint32_t dropped_requests = 0;
    std::uint32_t valid_at_pick = 0;
    std::int32_t state = 0;
    std::uint32_t aborting = 0;
    std::uint32_t preempted = 0;
    std::int32_t retries = 0;

    // Ring.
    std::int32_t max_slots = 0;
    std::uint32_t buffer_kib = 0;
    std::int32_t slot_count = 0;
    std::int32_t first_free_slot = 0;
    std::uint32_t slots_started = 0;
    std::uint32_t max_read_pkts = 0;
    std::uint32_t max_vbm_ranges = 100;
    std::uint32_t page_limit = 0;        // 4 KiB pages of one media request
    std::uint32_t write_page_limit = 0;  // of one copy: a few bank pages
    std::uint32_t read_done = 0;
    std::int32_t read_launch_error = 0;
    std::uint32_t next_packet = 0;
    std::uint64_t expected_lba = ~0ull;
    groom_slot* slots = nullptr;
    std::uint8_t* raw = nullptr;     // allocation
    std::uint8_t* buffer = nullptr;  // 4 KiB aligned: slot s at s x packet size

    // In flight.
    std::int32_t reads_in_flight = 0;
    std::int32_t writes_in_flight = 0;
    std::uint32_t writes_issued = 0;
    std::uint32_t writes_completed = 0;
};

// Steps of a pass the control record's phase hook hears of.
enum groom_phase : int {
    groom_phase_planning = 0,  // before the ring's reads are planned
    groom_phase_read = 1,      // the reads have completed, nothing parsed
    groom_phase_parsed = 2,    // labels parsed, nothing written
    groom_phase_written = 3,   // the writes are issued, not yet waited for
};

inline constexpr std::uint32_t groom_flag_stop = 0x1;
inline constexpr std::uint32_t groom_flag_exited = 0x2;
// Kept after its log went because the card never returned its requests:
// completions touch nothing but the executor.
inline constexpr std::uint32_t groom_flag_orphan = 0x4;
inline constexpr std::uint32_t groom_buffer_bytes = 16u << 20;

// The groom buffer's largest size in KiB for the device.
std::uint32_t groom_buffer_max_kib(nand_dev* nd);
// Allocates the ring and the buffer: 0 or -12 (nothing kept).
int groom_exec_init(groom_exec* exec, qvo_log* log);
void groom_exec_destroy(groom_exec* exec);
// Points the executor at `eb` (0xFFFF: none) with an empty ring.
void groom_exec_reset(groom_exec* exec, std::uint16_t eb);
// Gives the block up (`error` printed unless preempted or 0).
void groom_exec_abort(groom_exec* exec, int error);
// Runs one pass over the ring: plan and read, parse, write, wait. The state
// becomes 4 when the block has been read to its end (or the pass was
// abandoned); REQUIRES: no lock held.
void groom_exec_pass(groom_exec* exec);
// Tells the control record's phase hook, when there is one.
void groom_phase(groom_exec* exec, int phase);
// Marks uncommitted slots of packets [first, first + count) dropped.
// REQUIRES: exec->lock held.
void groom_invalidate_slots(groom_exec* exec, std::uint32_t first, std::uint32_t count);
// Prints the executor's state (the dump and the `internals` node).
void groom_exec_dump(groom_exec* exec);
int groom_exec_internals(groom_exec* exec, char* out, std::size_t room);

// One read or write of slots [first_slot, end_slot): a read takes every
// slot, a write the `count` slots among them that are not dropped. The
// completion's context.
struct groom_io {
    groom_exec* exec;
    std::int32_t first_slot;
    std::int32_t end_slot;
    std::int32_t count;
};
// A request for `io` with its record, or none ("GC exec <what> allocation
// failed." printed). REQUIRES: no lock held.
groom_io* groom_io_start(groom_exec* exec, std::int32_t first, std::int32_t end, std::int32_t count,
                         const char* what, nand_request** out);
// Maps the io's slots (a write's in pieces, past its dropped slots) into the
// built request and submits it with `done`, counting it in `*in_flight`: 0,
// or -14 with the request and record freed.
int groom_io_submit(groom_io* io, nand_request* req, nand_request_callback done,
                    std::int32_t* in_flight);
// The end of a completion: uncounts it, wakes the groom thread, releases
// the exec lock the caller holds and frees the record.
void groom_io_finish(groom_io* io, std::int32_t* in_flight);

// Writer half (groom_write.cpp): builds and issues the writes of the parsed
// slots and waits for them.
void groom_write_parsed(groom_exec* exec);
// Moves `count` packets of `lba` from compact address `old_address` to
// `new_address` in the forward map where it still points at the old one,
// marking the moved packets valid at their new place: the packets moved, or
// a negative error.
std::int64_t groom_map_move(groom_control* gc, std::uint64_t lba, std::uint64_t count,
                            std::uint64_t old_address, std::uint64_t new_address);
// Compact media address of a packet (16 + block x (packets per block + 1) +
// packet), as the forward map keeps it.
std::uint64_t groom_media_address(const qvo_log* log, std::uint16_t block, std::uint32_t packet);

}  // namespace qvo::driver
