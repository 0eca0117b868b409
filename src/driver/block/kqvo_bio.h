// Block requests: every read, write, trim and flush that reaches the flash
// translation layer travels as a `kqvo_bio` taken from a disk's I/O context
// pool (bdev_disk.h), filled in and handed to bdev_submit_bio.
//
// A chain is a list of requests linked by `next` and submitted together; its
// head carries the command, flags and start time that matter for the whole
// chain (writes and trims may be mixed; reads and flushes travel alone).
// Each request owns one NAND request with its I/O context (`holder`), whose
// scatter-gather list is the request's data list.
//
// Life of a request: free in its pool -> taken (bdev_ioctx_alloc) -> filled
// and submitted (in flight) -> completed (status set) -> collected by a
// synchronous waiter (KQVO_BIO_SYNC), kept by its callback owner
// (KQVO_BIO_KEEP) or released back to its pool. A chain's NAND requests are
// freed at release, never earlier.
//
// Thread safety: a chain belongs to its submitter until bdev_submit_bio, then
// to the completion path; the done flag is set under the issuing disk's wait
// lock.
#pragma once

#include <cstdint>

#include "driver/ftl/log_inflight.h"
#include "driver/port/kqvo_sgl.h"
#include "driver/port/kqvo_thread.h"

namespace qvo::driver {

struct bdev_disk;
struct bdev_ioctx_pool;
struct veltra_ioctx;
struct kqvo_bio;

// Commands.
enum : std::uint8_t {
    KQVO_BIO_CMD_NONE = 0,
    KQVO_BIO_CMD_READ = 1,
    KQVO_BIO_CMD_WRITE = 2,
    KQVO_BIO_CMD_TRIM = 3,
    KQVO_BIO_CMD_FLUSH = 4,  // also barriers
};

// Flags.
inline constexpr std::uint32_t KQVO_BIO_WRITE_FLUSH =
    0x1;  // the last write (or the flush) reaches the media first
inline constexpr std::uint32_t KQVO_BIO_SYNC =
    0x10;  // a waiter collects the request (bdev_bio_wait)
inline constexpr std::uint32_t KQVO_BIO_NOWAIT = 0x20;  // never sleep: -16 / -28 instead
inline constexpr std::uint32_t KQVO_BIO_INFLIGHT = 0x40;
inline constexpr std::uint32_t KQVO_BIO_DONE = 0x80;
inline constexpr std::uint32_t KQVO_BIO_ATOMIC = 0x100;  // the whole chain or nothing
inline constexpr std::uint32_t KQVO_BIO_KEEP = 0x200;    // the callback takes the chain over

inline constexpr std::uint64_t KQVO_BIO_TRIM_ALL = ~0ull;  // trim cookie: every mapping

// Completion callback: (head, total length x sector size, status).
using kqvo_bio_done_fn = void (*)(kqvo_bio* head, std::uint64_t bytes, int status);

struct kqvo_bio {
    bdev_disk* issuing_disk;    // submitted to; owns the pool and the wait queue
    bdev_disk* executing_disk;  // whose operations run it (the device disk for a unit)
    bdev_ioctx_pool* pool;
    veltra_ioctx* holder;  // the NAND request allocated with the record
    kqvo_sgl* data;        // the caller's buffer (the holder's list)
    kqvo_sgl_map* map;     // mapping record filled by the read and write paths
    kqvo_bio* pool_next;
    std::int32_t status;
    std::uint32_t flags;
    std::uint8_t command;
    std::int32_t cpu;
    kqvo_bio_done_fn callback;
    void* callback_ctx;
    std::uint64_t start_time;  // µs since boot
    std::uint64_t unmapped_bytes;
    std::uint64_t
        trim_cookie;        // KQVO_BIO_TRIM_ALL, or trim only mappings older than this log position
    std::uint64_t address;  // first sector, relative to the issuing disk
    std::uint64_t length;   // sectors
    kqvo_bio* next;
    // Write path: the range the request holds in the log's in-flight table.
    log_inflight_entry inflight;
    // Read path (head only): what is left to read, and the work item that
    // continues a read that ran out of NAND requests.
    std::uint64_t read_current;
    std::uint64_t read_remaining;
    std::uint64_t read_start;
    veltra_work read_work;
};

// Submits a chain. -28 and -16 mean the chain was NOT completed: the
// submitter completes it with bdev_bio_complete(head, head->status). Every
// other result means it has been or will be completed.
int bdev_submit_bio(kqvo_bio* head);
// Completes a chain: status, statistics, callback or waiter, release.
void bdev_bio_complete(kqvo_bio* head, int status);
// REQUIRES: below dispatch level; the head has KQVO_BIO_SYNC. The status.
int bdev_bio_wait(kqvo_bio* head);
// Frees the chain's NAND requests and returns every request to its pool.
void bdev_bio_release(kqvo_bio* head);
void bdev_bio_dump(const kqvo_bio* head);
// Adds `bytes` of a buffer to the request's data list (call before submit;
// several calls append). 0, -12 (list full) or -14.
int kqvo_bio_map_buffer(kqvo_bio* bio, const void* buffer, std::uint32_t bytes);
// Sectors of the chain and bytes of one request on its executing disk.
std::uint64_t kqvo_bio_chain_length(const kqvo_bio* head);

}  // namespace qvo::driver
