// Per-erase-block state and the geometry computations over it.
//
// An erase block (LEB) is a stripe over every bank; inside a bank over
// every pad and plane. Which pads of a bank are usable differs per block, so
// the bytes a block holds and where a byte lies are computed per block from
// the bank's good-pad mask. Bank pages are numbered across banks: bank page
// n lies in bank n mod banks, stripe row n / banks. Byte offsets inside a
// block count data bytes only, row by row and inside a row bank by bank.
//
// Thread safety: the computations run under the lock of the caller's
// structure (log, LEB map or issue path); `erase_count` and `flags` change
// atomically (std::atomic_ref) because completions run on any processor.
// The ECC notes are guarded by the device's ECC lock. Control requests read
// the bank layouts and the seed with no lock while the seed request changes
// them, so those words are stored and loaded whole (leb_word_load) and a
// reader sees each one old or new.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/bdev/nand_request.h"

namespace qvo::driver {

struct nand_request;

struct nand_dev;

inline constexpr unsigned leb_max_banks = 8;
inline constexpr unsigned leb_ecc_positions = 480;
inline constexpr std::uint16_t leb_none = 0xFFFF;

// Flags of a block (`flags`).
inline constexpr std::uint32_t leb_flag_attention = 0x2;
inline constexpr std::uint32_t leb_flag_scan = 0x4;
inline constexpr std::uint32_t leb_flag_groom = 0x8;
inline constexpr std::uint32_t leb_flag_plane_split = 0x10;

// Media states; leb_media_state_name gives their texts.
enum leb_media_state : std::int8_t {
    leb_unknown = 0,
    leb_mac_readable = 1,
    leb_some_data = 2,
    leb_partial_writeable = 3,
    leb_partial_closed = 4,
    leb_full_closed = 5,
    leb_erased_partial = 6,
    leb_erased_full = 7,
};
const char* leb_media_state_name(int state);

struct leb_bank_layout {
    std::uint32_t mask;        // good pads of the bank in this block
    std::uint32_t use_mask;    // pads that carry data
    std::uint32_t use_pads;
    std::uint32_t saved_mask;  // restored on every reset
    std::uint32_t parity_pad;  // all ones when none
    std::int32_t sticky;       // -1 unset; kept by the read retry
    std::uint32_t raw_bytes;   // raw bytes of one bank page
    std::uint32_t data_bytes;  // data bytes of one bank page
    std::uint32_t plane0_bytes, plane1_bytes;
};

struct leb_state {
    std::uint8_t ecc_max[leb_ecc_positions];
    std::uint16_t ecc_aux[leb_ecc_positions];  // 0xFFFF after set-up
    std::uint32_t ecc_seen[leb_ecc_positions / 32];
    std::uint32_t bank_read_failures[leb_max_banks];
    std::uint32_t bank_reads[leb_max_banks];
    std::uint32_t erase_count;
    std::uint32_t flags;
    std::uint32_t erase_time;  // seconds since 1970
    std::uint32_t scan_time;
    std::uint32_t index_units;
    std::uint16_t last_index;
    leb_bank_layout bank_layouts[leb_max_banks];
    std::uint16_t seed;
    std::uint8_t variant;
    std::uint8_t reserved;
    std::uint8_t marks;
    std::int8_t media_state;
    std::uint16_t pool_prev, pool_next;
    std::uint32_t fail_map[leb_ecc_positions / 32];
};

// A per-block word that may change under a reader holding no lock.
template <typename T>
T leb_word_load(const T& word)
{
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}
template <typename T>
void leb_word_store(T& word, T value)
{
    std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

// A position inside a block in data bytes.
struct leb_addr {
    std::uint64_t offset;
    std::uint16_t leb;
};
// A bank page and the byte inside it.
struct leb_page_addr {
    std::uint16_t leb;
    std::uint16_t page;
    std::uint32_t offset;
};
// The packed media address: {u16 block, u16 bank page, u32 byte in the bank page}.
inline std::uint64_t media_addr_pack(std::uint16_t leb, std::uint16_t page, std::uint32_t byte)
{
    return static_cast<std::uint64_t>(leb) | static_cast<std::uint64_t>(page) << 16 |
           static_cast<std::uint64_t>(byte) << 32;
}

// Set-up: -22 when already set up or `count` is 0, -12 without memory
// (nothing set up). Needs the device's geometry record.
int leb_state_init(nand_dev* nd, std::uint32_t count);
void leb_state_fini(nand_dev* nd);
// The record of a block; none without tables or past the last block.
leb_state* leb_get(nand_dev* nd, std::uint32_t leb);

// The parity pad of a bank among the set bits of `mask`: with k of them,
// the (k - rotation mod k)-th from bit 0, so rotation 0 gives the highest
// and each step moves one usable pad lower. -1 without parity or pads.
int pad_parity_select(bool parity, std::uint32_t mask, std::uint16_t rotation);

// Drops from a 480-bit failed-pad map (bit (bank x planes + plane) x
// total pads + pad) the pads that are not good in `leb`: a pad the block no
// longer uses has no part in its operations. True when nothing is left.
bool pad_bitmap_filter(nand_dev* nd, std::uint16_t leb, std::uint64_t (&failed)[8]);

void leb_pads_init(nand_dev* nd, std::uint16_t leb);
// Recomputes a bank's layout from its mask and the block's seed. Words
// that keep their value are not written, and the capacity cache is cleared
// only when the bank's sizes change: a seed change touches nothing but the
// parity pad, the data pads and the retry's substitute.
void leb_bank_update_usable(nand_dev* nd, std::uint16_t leb, unsigned bank);
// Sets a block's scrambler seed and layout variant and recomputes its banks.
void leb_set_seed_value(nand_dev* nd, std::uint16_t leb, std::uint16_t seed);
// Takes the pad at ECC position `pad_index` out of its bank's usable pads
// and recomputes that bank.
void leb_pad_update_usable(nand_dev* nd, std::uint16_t leb, unsigned pad_index);
void leb_reset_pads(nand_dev* nd, std::uint16_t leb);
// -28 when a bank keeps min_good_pads or fewer pads in its saved mask.
int leb_pads_check(nand_dev* nd, std::uint16_t leb);
void leb_set_plane_split(nand_dev* nd, std::uint16_t leb);

std::uint32_t leb_usable_size(nand_dev* nd, std::uint16_t leb);
std::uint32_t leb_raw_row_size(nand_dev* nd, std::uint16_t leb);
std::uint64_t leb_capacity_cached(nand_dev* nd, std::uint16_t leb);
std::uint64_t leb_page_offset(nand_dev* nd, std::uint16_t leb, std::uint32_t page);
void leb_offset_to_page(nand_dev* nd, leb_addr in, leb_page_addr* out);
// {leb_page_offset + byte, leb}, and the bank page's data bytes when asked;
// block 0xFFFF gives {0, 0xFFFF} and 0.
leb_addr leb_addr_unpack(nand_dev* nd, std::uint64_t packed, std::uint32_t* out_page_bytes);
// Advances a packed address by `bytes` raw bytes, bank page by bank page;
// -22 when it passes the last bank page of the block.
int leb_cursor_advance(nand_dev* nd, std::uint64_t* packed, std::uint64_t bytes);
// Advances a packed address by `bytes` data bytes of the block's bank pages;
// -22 when it passes the last bank page.
int media_addr_advance(nand_dev* nd, std::uint64_t* packed, std::uint64_t bytes);
std::uint32_t leb_bank_plane_data(nand_dev* nd, std::uint16_t leb, unsigned bank, bool second);
// End of the packet area of a block for a packet grid: header + whole
// packets up to the capacity less the tail reserve (the header alone for a
// grid without packets). Cached for the device's default grid.
std::uint64_t leb_packet_area_end(nand_dev* nd, std::uint16_t leb, const log_geometry& geometry);
// Room to the end of the position's bank page when it is less than `need`:
// the position moves to the next bank page and onto the packet grid, and the
// bytes skipped are returned; 0 (position unchanged) when `need` fits or the
// position lies past the packet area. In the bank page holding the end of
// the packet area the room counts as 0 while that end lies ahead.
std::uint32_t leb_bytes_to_page_end(nand_dev* nd, const log_geometry& geometry, leb_addr* position,
                                    std::uint32_t need);

void leb_set_media_state(nand_dev* nd, std::uint16_t leb, int state);
// Erase completion of a block: counted, cleared and marked erased.
void leb_erase_completed(nand_dev* nd, std::uint16_t leb);

// The erased-block pool, ordered by erase count (lowest first).
void leb_pool_insert(nand_dev* nd, std::uint16_t leb);
// -28 when empty.
int leb_pool_take(nand_dev* nd, std::uint16_t* out_leb);
int leb_pool_count(nand_dev* nd);
std::uint64_t leb_pool_capacity(nand_dev* nd);

// Correction notes: raises the block's level at ECC position `pos` and counts
// the event per bank and pad (saturating at 255).
void leb_note_ecc_correction(nand_dev* nd, std::uint16_t leb, unsigned pos, std::uint8_t level);
// The bank-pad correction counts (8 x 30), copied and cleared.
void leb_ecc_table_take(nand_dev* nd, std::uint8_t (*out)[30]);
// Level 192 at every position of each bank that had read failures.
void leb_note_bank_failures(nand_dev* nd, std::uint16_t leb);
// Level 145 at every position set in a 480-bit map (15 words).
void leb_note_ecc_map(nand_dev* nd, std::uint16_t leb, const std::uint32_t* map);
// Level 176 for the pad on every plane of the bank; the block goes on the
// request's review list (only marked for a scan when no log is attached).
void leb_note_pad_failure(nand_dev* nd, nand_request* req, std::uint16_t leb, unsigned bank,
                          unsigned pad);
// The block's positions whose level rose (15 words), under the ECC lock.
void leb_ecc_bitmap_get(nand_dev* nd, std::uint16_t leb, std::uint32_t* out);
// Clears the levels, the seen map and the banks' read failures.
void leb_ecc_clear(nand_dev* nd, std::uint16_t leb);
// A completed program's (or erase's) failure report: an erase is counted
// (true); a program is counted, its 60-byte status map merged into the
// block's fail map and the block reviewed; true for a page program with
// flag 0x1.
bool leb_merge_fail_map(nand_dev* nd, std::uint16_t leb, const std::uint32_t* status,
                        const nand_request* req);
// A clean block (no level rose) goes to the log's slot-1 hook, else is
// marked for a scan (0x4); one with raised levels to the slot-2 hook, else
// marked for grooming (0x8). A copy of the LEB map is reviewed like any
// block. 0, or -22 for a block out of range.
int leb_ecc_review(nand_dev* nd, std::uint16_t leb);

}  // namespace qvo::driver
