// The NAND request: one record per media operation (erase, append, read,
// ...), with its parameters, its scatter-gather list, its completion hooks
// and the state that the issue and completion paths keep in it. Requests
// are linked into chains that are checked, submitted and finished as one
// unit. A request is paired with an I/O context (`veltra_ioctx`) that owns
// the scatter-gather list and carries the "done" flag a synchronous caller
// sleeps on.
//
// Life of a record: free (pool list or per-processor cache) -> allocated
// (reset, op 0) -> built (op, parameters, flags) -> checked and submitted as
// part of a chain -> queued and issued -> completed (callback; done flag of
// the context with flag `NAND_REQ_SYNC_DONE`) -> freed. The `tag` and the
// request-table slot stay with the record across reuse; records are created
// by the pool and live until the pool is torn down.
//
// Thread safety: a chain belongs to the thread that builds it until it is
// submitted; afterwards the issue path (channel worker) and the completion
// path own the issue-state fields. Counters marked "atomic" are changed with
// std::atomic_ref only (the record stays a plain, zeroable record). The
// context's done flag is set and read under the device's done lock
// (`nand_request_mark_done`, `nand_request_wait_done`).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/port/kqvo_sgl.h"

namespace qvo::driver {

struct nand_dev;
struct nand_request;
struct veltra_ioctx;
struct append_point;   // write stream of the issue path
struct retry_entry;    // read-retry location record
struct nand_queue;     // issue queue (nand_queues.h)

// Op codes (`op`). The names are the texts every dump and message prints.
enum nand_op : std::int32_t {
    NAND_OP_UNINITIALIZED = 0,
    NAND_OP_ERASE = 1,
    NAND_OP_APPEND = 2,
    NAND_OP_READ = 3,
    NAND_OP_BARRIER = 4,
    NAND_OP_PAGE_PROGRAM = 5,
    NAND_OP_ADVANCE_AP = 6,
    NAND_OP_OPEN_AP = 7,
    NAND_OP_CLOSE_AP = 8,
    NAND_OP_MASKED_PAGE_READ = 9,
    NAND_OP_BINARY_COMMAND = 10,
    NAND_OP_SAMPLE_PADS = 11,
    NAND_OP_COUNT = 12,  // this and above print "invalid_request_type"
};

// Data kinds (`data_kind`): what the payload of a read or write is.
enum nand_data_kind : std::int32_t {
    NAND_DATA_UNINITIALIZED = 0,
    NAND_DATA_RAW = 1,          // raw bytes at a media address
    NAND_DATA_PACKETS = 2,      // whole log packets; the length counts packets' payload
    NAND_DATA_ZEROS = 3,        // no media transfer, zero-filled data
    NAND_DATA_RAW_PACKETS = 4,  // raw packet slots, headers included
    NAND_DATA_DONT_CARE = 5,
    NAND_DATA_CHECK_READ = 6,   // only the last 8 bytes are kept
    NAND_DATA_FILL = 7,         // filler that pads an erase block
    NAND_DATA_COUNT = 8,        // this and above print "invalid-op"
};

// "uninitialized" ... "invalid_request_type"; any op of 12 or more gives the last.
const char* nand_op_name(std::int32_t op);
// "uninitialized" ... "invalid-op"; any kind of 8 or more gives the last.
const char* nand_data_kind_name(std::int32_t kind);

// Request flags (`flags`).
inline constexpr std::uint64_t NAND_REQ_FLUSH_WAIT = 0x1;          // completes only after the flush it recorded
inline constexpr std::uint64_t NAND_REQ_FAILED = 0x2;              // `status` holds the error
inline constexpr std::uint64_t NAND_REQ_SEALED = 0x8;              // chain checked (on the head)
inline constexpr std::uint64_t NAND_REQ_LAST = 0x10;               // last request of its chain
inline constexpr std::uint64_t NAND_REQ_PROBE = 0x20;              // failures neither reported nor remembered
inline constexpr std::uint64_t NAND_REQ_SLOT_ALIGN = 0x40;         // append starts on a packet slot
inline constexpr std::uint64_t NAND_REQ_SYNC = 0x80;               // synchronous submission (kept by completion)
inline constexpr std::uint64_t NAND_REQ_MIXED = 0x100;             // chain may mix appends and barriers
inline constexpr std::uint64_t NAND_REQ_NO_RETRY_REPORT = 0x200;   // bit 9: no remembered substitution
inline constexpr std::uint64_t NAND_REQ_SYNC_DONE = 0x400;         // completion marks the context done
inline constexpr std::uint64_t NAND_REQ_QUEUE_HEAD = 0x800;        // queue at the head (resubmission)
inline constexpr std::uint64_t NAND_REQ_NO_PARITY = 0x1000;        // bit 12: no parity substitution
inline constexpr std::uint64_t NAND_REQ_PAD_END = 0x2000;          // pad the append's end to a slot
inline constexpr std::uint64_t NAND_REQ_INDEXED = 0x4000;          // packet goes into the block index
inline constexpr std::uint64_t NAND_REQ_GROOMER = 0x8000;          // groomer work, queued apart
inline constexpr std::uint64_t NAND_REQ_PARITY_IN_USE = 0x10000;   // bit 16
inline constexpr std::uint64_t NAND_REQ_NO_RETRY = 0x40000;        // bit 18: retry not allowed
inline constexpr std::uint64_t NAND_REQ_MIXED_LAST_PLAIN = 0x80000;
inline constexpr std::uint64_t NAND_REQ_FLUSH_PRIORITY = 0x100000;  // copied into opened flush records
inline constexpr std::uint64_t NAND_REQ_KEEP_IN_PAGE = 0x200000;   // minimum space inside one bank page
inline constexpr std::uint64_t NAND_REQ_SPACE_FIELD = 0x400000;    // minimum space from `space`
inline constexpr std::uint64_t NAND_REQ_EQUALIZED = 0x800000;      // bit 23: trial read levels in use
inline constexpr std::uint64_t NAND_REQ_FLUSH_UNLESS_POWERCUT = 0x1000000;
inline constexpr std::uint64_t NAND_REQ_FLUSH_ALWAYS = 0x2000000;
inline constexpr std::uint64_t NAND_REQ_LOG_HOOK = 0x4000000;      // completion calls the log's hook
inline constexpr std::uint64_t NAND_REQ_HIGH_PRIORITY = 0x10000000;
inline constexpr std::uint64_t NAND_REQ_DMA_READ = 0x40000000;     // bit 30: mapped for read
inline constexpr std::uint64_t NAND_REQ_DMA_WRITE = 0x80000000;    // bit 31: mapped for write
inline constexpr std::uint64_t NAND_REQ_IN_FLIGHT = 0x100000000;   // bit 32
inline constexpr std::uint64_t NAND_REQ_BIT33 = 0x200000000;       // bit 33: cleared on resubmission
inline constexpr std::uint64_t NAND_REQ_QUEUED = 0x400000000;      // bit 34: on an issue queue
inline constexpr std::uint64_t NAND_REQ_HOLDS_HEADER = 0x800000000;
inline constexpr std::uint64_t NAND_REQ_HOLDS_FOOTER = 0x1000000000;
inline constexpr std::uint64_t NAND_REQ_HOLDS_INDEX = 0x2000000000;
inline constexpr std::uint64_t NAND_REQ_RESUBMITTED = 0x4000000000;  // bit 38
inline constexpr std::uint64_t NAND_REQ_ISSUED = 0x8000000000;       // bit 39: fully issued
inline constexpr std::uint64_t NAND_REQ_FORCED_RETRY = 0x20000000000;  // bit 41
// Bits 30-38 are cleared by chain preparation before each dispatch.
inline constexpr std::uint64_t NAND_REQ_PREPARE_CLEAR = 0x7FC0000000;

// Sizes of the records as taken from the two caches; the memory statistics
// count these.
inline constexpr std::size_t NAND_REQUEST_RECORD_BYTES = 2336;
inline constexpr std::size_t VELTRA_IOCTX_RECORD_BYTES = 448;
inline constexpr std::size_t NAND_REQUEST_COMPANION_BYTES = 40;

// A plain doubly linked list link (rings and queues).
struct nand_link {
    nand_link* next;
    nand_link* prev;
};

// Packet grid of an erase block.
struct log_geometry {
    std::uint32_t header_size;
    std::uint32_t tail_reserve;
    std::uint16_t payload_size;
    std::uint16_t packet_size;
};

// One log vector of an append: where a piece of it landed.
struct nand_log_vector {
    std::uint16_t erase_block;
    std::uint32_t first_packet;
    std::uint32_t packet_count;
};

// Completion hook: (request, bytes completed, count, argument of the completer).
using nand_request_callback = void (*)(nand_request* req, std::uint64_t bytes, std::uint32_t count, void* arg);
using nand_request_user_fn = void (*)(nand_request* req, std::uint64_t user_data);

struct nand_op_erase {
    std::uint16_t erase_block;
    void* result;  // optional 60-byte result record
};
struct nand_op_append {
    append_point* ap;
    std::uint8_t opcode;
    std::uint64_t packet_word;  // "magic": LBA and flag bits of the packet header
    std::uint32_t length;       // bytes
    std::uint32_t packet_count;  // length / payload_size
    std::uint32_t lvec_count;    // filled at completion
    nand_log_vector lvec[3];
};
struct nand_op_read {
    std::uint64_t first_lba;  // kind "packets"
    std::uint32_t length;
    std::uint32_t media_bytes;
    std::uint64_t packet_count;
    std::uint64_t offset;  // byte offset inside the erase block
    std::uint16_t erase_block;
    std::uint64_t* result;  // optional result word
    std::uint8_t opcode;    // kind "packets": the labels' opcode
};
struct nand_op_barrier {
    append_point* ap;
};
struct nand_op_page_program {
    std::uint32_t length;
    std::uint16_t erase_block;
    std::uint16_t page;
};
struct nand_op_advance {
    std::uint16_t erase_block;
    std::uint8_t closed;  // 1 when the block was closed
    append_point* ap;
};
struct nand_op_ap_move {  // open and close append point
    append_point* ap;
    std::uint16_t erase_block;  // closed block on completion
};
struct nand_op_masked_read {
    std::uint32_t length;
    std::uint16_t erase_block;
    std::uint16_t page;
    std::uint8_t* page_buffer;  // the mask
};
struct nand_op_binary {
    std::uint32_t command_count;
    void* commands;  // 12-byte entries
};
struct nand_op_sample {
    std::uint16_t erase_block;
    std::uint16_t page;
    std::uint32_t sample_count;
    std::uint32_t start_unit;
};

union nand_op_params {
    nand_op_erase erase;
    nand_op_append append;
    nand_op_read read;
    nand_op_barrier barrier;
    nand_op_page_program program;
    nand_op_advance advance;
    nand_op_ap_move ap_move;
    nand_op_masked_read masked;
    nand_op_binary binary;
    nand_op_sample sample;
};

// Issue state: kept by preparation, issue, retry and completion; all of it
// is cleared when the request is reset.
struct nand_issue_state {
    // Preparation (dispatch).
    std::uint32_t credits_needed;  // flush-ring slots
    std::uint8_t target;           // queue number of the channel target (tag word bits 24-31)
    std::uint8_t issue_per_request;  // reads: queued and issued one by one
    std::uint8_t start_bank;
    std::uint8_t multi_pad;        // error report: more than one pad failed
    std::uint64_t length_moved;
    append_point* queued_ap;       // the append point the request is queued on
    std::uint32_t media_pieces;
    std::uint16_t packing_unit;    // kind "packets": length per packing unit
    std::uint16_t packed_unit_size;
    std::uint32_t space;           // minimum contiguous space (NAND_REQ_SPACE_FIELD)
    std::uint32_t index_buffers;   // index-buffer mask
    append_point* held_ap;         // the append point whose buffers it holds
    std::uint32_t header_buffers;  // header-buffer mask (NAND_REQ_HOLDS_HEADER)
    std::uint32_t footer_buffers;  // footer-buffer mask (NAND_REQ_HOLDS_FOOTER)
    void* ecc_result[2];           // optional 60-byte records
    kqvo_sgl_map xfer_map;         // the request's transfer map
    kqvo_sgl_map* active_map;      // the map in use; none until mapped
    // Binary command.
    std::int32_t bin_first;
    std::uint32_t bin_expected;
    std::uint32_t bin_cleared;
    std::uint16_t issued_mark;
    // Chain counters, on the head (atomic).
    std::int32_t not_issued;
    std::int32_t outstanding;
    // Issue.
    std::uint64_t issue_seq;
    std::uint64_t issue_time_us;
    std::uint64_t first_cmd_seq, last_cmd_seq;
    std::uint64_t first_bank_seq[8], last_bank_seq[8];
    std::uint32_t producer_index;
    std::uint32_t flush_seq;       // flush the request waits for (NAND_REQ_FLUSH_WAIT)
    std::uint32_t group_count;     // command groups written (atomic)
    std::uint32_t page_commands;
    std::uint32_t ecc_chunks;
    std::uint32_t chunk_skip;      // ECC chunks already covered (read retry)
    std::uint32_t head_issued;     // bytes of a stream append issued so far
    std::uint32_t bank_counters[8];  // program counters copied at erase issue
    std::uint8_t group[40];        // command-group record
    // Read retry and error report.
    std::uint64_t media_location;  // low 16 bits block, bits 16-31 bank
    retry_entry* retry;
    std::int32_t subst_pad[8];     // -1 none
    std::uint32_t equalized_banks;
    std::uint32_t eq_table_id;
    std::uint8_t trial_levels[8][30];
    std::uint32_t uncorrectable_banks;
    std::uint32_t parity_fixable_banks;
    std::uint32_t failing_pad;
    std::uint32_t failing_position;
    std::uint32_t good_bytes;
};

struct nand_request {
    nand_dev* dev;
    veltra_ioctx* ioctx;  // none for requests taken with nand_request_alloc_linked
    std::int32_t op;
    std::int32_t data_kind;
    std::uint64_t flags;
    std::uint16_t tag;  // 1..max_requests, fixed; the low 16 bits of every command tag
    log_geometry geometry;
    nand_link chain_link;       // ring of the chain's requests
    nand_request* chain_head;   // itself on the head
    std::int32_t chain_count;   // head only: requests in the chain
    std::int32_t chain_error;   // head only: first error of the chain
    std::int32_t status;        // 0 or a negative errno
    kqvo_sgl* sgl;
    kqvo_sgl_map* sgl_map;
    void* companion;            // zeroed 40-byte record living with the request
    std::int64_t cursors[4];    // -1 after reset
    std::uint32_t scratch_len;
    std::uint8_t scratch[256];  // last 8 bytes: the review list (see below)
    nand_op_params params;
    nand_request_callback callback;
    void* callback_ctx;
    std::uint8_t inline_buf[88];  // first 8 bytes: cache time stamp while cached
    nand_request_user_fn user_fn;
    std::uint64_t user_data;
    nand_link waiter_link;
    std::uint64_t submit_time;  // µs since boot at the first submission
    std::uint64_t queue_seq;
    nand_queue* queue;          // the list the request is on
    nand_link queue_link;
    nand_issue_state issue;
};

// The review list in the scratch area's last 8 bytes: u8 count and up to 3
// u16 block numbers that the erase completion reviews.
inline constexpr std::size_t NAND_REVIEW_OFFSET = 248;
inline constexpr unsigned NAND_REVIEW_MAX = 3;
// Adds `block` once; false when 3 other blocks are listed already.
bool nand_request_review_add(nand_request* req, std::uint16_t block);
unsigned nand_request_review_count(const nand_request* req);
std::uint16_t nand_request_review_block(const nand_request* req, unsigned index);

inline constexpr std::uint32_t VELTRA_IOCTX_DONE = 0x1;

struct veltra_ioctx {
    nand_request* req;
    nand_dev* dev;
    kqvo_sgl* sgl;  // owned by the context, created with the pool's list size
    std::uint32_t completion_flags;  // VELTRA_IOCTX_DONE; under the done lock
    nand_link free_link;
    std::int32_t cpu;
    std::uint64_t cleared;
    std::uint8_t page_buffer[256];  // masked-read mask; first 8 bytes: cache time stamp
};

static_assert(sizeof(nand_request) <= NAND_REQUEST_RECORD_BYTES);
static_assert(sizeof(veltra_ioctx) <= VELTRA_IOCTX_RECORD_BYTES);

// The chain a request belongs to. Walk: start at the head, follow
// `chain_link.next` until the head comes round again.
inline nand_request* nand_request_from_chain_link(nand_link* link) {
    return reinterpret_cast<nand_request*>(reinterpret_cast<char*>(link) - offsetof(nand_request, chain_link));
}
inline nand_request* nand_request_chain_next(nand_request* req) {
    return nand_request_from_chain_link(req->chain_link.next);
}
inline nand_request* nand_request_from_queue_link(nand_link* link) {
    return reinterpret_cast<nand_request*>(reinterpret_cast<char*>(link) - offsetof(nand_request, queue_link));
}

// Allocator (nand_request_pool.cpp). Results 0 or a negative errno.
int nand_request_caches_init();
void nand_request_caches_fini();
// Sets up the device's pool and creates `min_requests` requests; -12 with
// nothing left allocated.
int nand_requests_init(nand_dev* dev);
void nand_requests_fini(nand_dev* dev);
inline constexpr unsigned NAND_ALLOC_MAY_SLEEP = 0x1;
// A request with its context, or none (device failed; or an empty list
// without NAND_ALLOC_MAY_SLEEP). REQUIRES: below dispatch level with
// NAND_ALLOC_MAY_SLEEP.
veltra_ioctx* nand_request_alloc(nand_dev* dev, unsigned flags);
// A request without a context, linked into the chain whose head `*head_slot`
// is (an empty slot makes it the head). Never sleeps; none when the device
// failed or the free list is empty.
nand_request* nand_request_alloc_linked(nand_dev* dev, nand_request** head_slot);
void nand_request_free(nand_request* req);
// Frees every other request of req's chain.
void nand_request_free_related(nand_request* req);
void nand_request_trim_percpu(nand_dev* dev);
// Clears the per-use fields and links `req` into `head`'s chain (head ==
// req or none: a chain of one).
void nand_request_reset(nand_request* req, nand_request* head);
// The request with the given tag; none for 0, a tag above the requests
// created, or a device without a pool.
nand_request* nand_request_by_tag(nand_dev* dev, std::uint16_t tag);

// Chains and synchronous submission (nand_chain.cpp).
// Seals and checks a chain: 0, -5 (device failed) or -22 (mixed ops).
int nand_request_chain_check(nand_request* head);
// Sets the context's done flag and wakes every waiter (completion path).
void nand_request_mark_done(veltra_ioctx* ioctx);
// REQUIRES: below dispatch level. Sleeps until the context is done.
void nand_request_wait_done(veltra_ioctx* ioctx);
// Frees a finished chain: every other member, then the head.
void nand_request_chain_free(nand_request* head);
std::uint32_t nand_request_length(const nand_request* req);
struct nand_media_addr {
    std::uint64_t offset;
    std::uint16_t erase_block;
};
void nand_request_media_addr(nand_media_addr* out, const nand_request* req);
void nand_request_dump(const nand_request* req, const char* prefix, bool sgl_detail, bool post);
void nand_request_dump_chain(const nand_request* head);
// The hardware-side state of one request (tag, target, sequences, counters).
void nand_hw_request_dump(const nand_request* req, const char* prefix);

}  // namespace qvo::driver
