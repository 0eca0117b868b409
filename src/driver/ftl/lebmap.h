// The LEB map: which erase blocks (LEBs) and which pads of them may no longer
// be used, recorded on the flash itself in two LEBs, the primary copy (0) and
// the shadow copy (1).
//
// Copy layout on the media (one LEB):
//   page 0: the erase-block header (eb_header.h) in its first ECC chunks and
//           the 104-byte map header at (vstripe codewords + 1) x ECC chunk
//           size; the rest zero.
//   page 1 on: the media event log entity stream (mel.h), each page as many
//           bytes as its bank's `data_bytes`, unused bytes 0xFF. Each write of
//           pending entities ends with an end marker (type 0x321, length 8,
//           u32 entity count) and the next write starts on the next page. An
//           erased page ends the stream.
// Map header (104 bytes, little-endian): +0 u64 magic 0x77A54B6C47215A77;
// +8 u32 version (7 written, 5 or more read); +12 u32 primary LEB; +16 u32
// shadow LEB; +20 u32 chips per bank (pads x planes); +24 u32 banks; +28 u32
// planes; +32 u32 LEBs; +36 u32 day written (days since 1970, UTC); +40 for
// banks 0-7 the bank's `mask` in this copy's LEB, written twice.
//
// In memory the whole entity stream is a chain of 8 KiB chunks; each copy
// has a write cursor at the first entity it has not received yet.
//
// Thread safety: everything below is guarded by `mutex` (a fast mutex; media
// requests run synchronously inside it, so never at dispatch level), except
// the upset counters (atomic adds). Functions named _locked take the mutex
// themselves; the others REQUIRE it held unless they say otherwise.
#pragma once

#include <cstdint>

#include "platform/kernel/sync.h"

namespace qvo::driver {

struct nand_dev;

inline constexpr std::uint32_t lebmap_chunk_bytes = 8176;
inline constexpr std::uint64_t lebmap_magic = 0x77A54B6C47215A77;
inline constexpr std::uint32_t lebmap_header_bytes = 104;
inline constexpr std::uint32_t lebmap_version = 7;
inline constexpr unsigned lebmap_attempts = 32;
inline constexpr std::uint16_t lebmap_no_leb = 0xFFFF;

struct lebmap_chunk {
    lebmap_chunk* next;
    std::uint32_t used;
    std::uint8_t bytes[lebmap_chunk_bytes];
};

struct lebmap_cursor {
    lebmap_chunk* chunk;  // none: the chain start
    std::uint32_t offset;
};

struct lebmap {
    nand_dev* nd = nullptr;
    std::uint32_t chips_per_bank = 0, total_pads = 0, banks = 0, planes = 0, leb_count = 0;
    std::uint8_t rewrite_wanted[2] = {};
    std::uint32_t copy_valid[2] = {};
    std::uint16_t copy_leb[2] = {lebmap_no_leb, lebmap_no_leb};
    std::uint16_t pages_written[2] = {};
    std::uint8_t saved_header[2][lebmap_header_bytes] = {};
    lebmap_chunk* head = nullptr;
    lebmap_chunk* tail = nullptr;
    lebmap_chunk* free_chunks = nullptr;  // reuse list when memory is preallocated
    bool preallocated = false;
    std::uint8_t* page_buffer = nullptr;
    std::uint8_t* check_buffer = nullptr;
    std::uint32_t page_bytes = 0;
    std::uint32_t entity_count = 0;
    lebmap_cursor cursor[2] = {};
    std::uint8_t defer = 0;
    std::uint32_t upset_entities = 0;
    // The map on the media is missing or out of date (set at reset, cleared
    // after a successful write or load).
    bool absent = true;
    bool format_in_progress = false;
    qvo::kernel::fast_mutex mutex;
};

// The device's map; none before lebmap_alloc or after lebmap_free.
lebmap* lebmap_of(nand_dev* nd);

// Creates the device's map and resets it. 0 or -12. Needs the erase-block
// tables.
int lebmap_alloc(nand_dev* nd);
void lebmap_free(nand_dev* nd);
// Both copies forgotten, the chain emptied, every LEB's pads reset, the map
// marked absent. Takes the mutex.
void lebmap_reset(nand_dev* nd);
// Control request: marks the map absent with no copy locations. Takes the
// mutex.
void lebmap_forget(nand_dev* nd);
// True when the map is loaded (or written) and clean.
bool lebmap_present_clean(nand_dev* nd);

// Appends an entity of `length` bytes (zeroed, type and length set) to the
// chain; none when memory is short.
std::uint8_t* lebmap_entity_append(lebmap* m, std::uint16_t type, std::uint16_t length);
// Empties the chain (chunks freed or kept for reuse), both cursors at its
// start.
void lebmap_chain_clear(lebmap* m);
// Bytes used by every entity of the chain.
std::uint64_t lebmap_chain_bytes(const lebmap* m);
// The cursor at the end of the chain.
lebmap_cursor lebmap_chain_end(const lebmap* m);

// Builds the 104-byte map header of copy `copy` (day from the system clock).
void lebmap_header_build(lebmap* m, unsigned copy, std::uint8_t* out);

int lebmap_write_copy(lebmap* m, unsigned copy);
int lebmap_flush_copy(lebmap* m, unsigned copy);
// Brings both copies up to date. Always 0; a copy 1 that cannot be written
// after every attempt fails the device. With `force` every attempt rewrites.
int lebmap_update(nand_dev* nd, bool force);
int lebmap_update_locked(nand_dev* nd, bool force);
// Rewrites both copies (control request nr 15). Takes the mutex.
int lebmap_write_all(nand_dev* nd);
// Rewrites both copies when a week has passed since the primary was
// written. Takes the mutex.
void lebmap_refresh(nand_dev* nd);
// Finds, checks and replays the map. Takes the mutex.
int lebmap_load(nand_dev* nd);
// Reads and checks the map header of LEB `leb` into `out` (104 bytes).
int lebmap_load_header(lebmap* m, std::uint16_t leb, std::uint8_t* out);
// Applies an action entity (remove LEB, retire chips) to the LEB records.
int lebmap_apply_action(nand_dev* nd, const std::uint8_t* entity);

// Test hook: the device's fail operation was called with this reason (0 none).
std::uint32_t lebmap_device_failed_for_test(nand_dev* nd);

}  // namespace qvo::driver
