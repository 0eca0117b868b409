// The NV-data record: lifetime counters and times that ride in a 128-byte
// area of every opener the driver writes (opener bytes 200-327), so they
// survive power cycles without storage of their own. At start the newest
// opener becomes the in-memory record and the newest valid area is taken
// into it; from then on every opener written carries the refreshed area.
//
// NV area (opener offsets, little-endian): +200 u32 magic 0xC0FFEE10; +204 u64
// generation; +212 u64 creation time; +220 u64 last update; +228 u64 media
// bytes written; +236 u64 host bytes written; +244 u64 media bytes read;
// +252 u64 host bytes read; +260 u32 powered-on seconds; +264 u32 flags
// (bit 1 carried over, bit 2 marked, bit 3 initialised afresh); +276 u64
// first-use time; +284 u32 area size 128; +326 u8 controller temperature;
// +327 u8 lowest sensor temperature.
//
// Thread safety: the record is guarded by its spin lock except during the
// recovery at start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/sync.h"

namespace qvo::driver {

struct nand_dev;

inline constexpr std::size_t nv_record_bytes = 4560;
inline constexpr std::size_t nv_area_offset = 200;
inline constexpr std::uint32_t nv_magic = 0xC0FFEE10;
inline constexpr std::uint64_t nv_impossible_count = 788400000000000000ull;

// What the block device holding the card has moved for the host since its
// attach. Called under the record's lock: it may not sleep.
struct nv_host_source {
    void (*totals)(void* ctx, std::uint64_t* written, std::uint64_t* read) = nullptr;
    void* ctx = nullptr;
};

struct nv_data {
    std::uint8_t record[nv_record_bytes] = {};
    qvo::kernel::spin_lock lock;
    std::uint32_t powered_base = 0;  // powered-on seconds at attach
    std::uint64_t boot_reference = 0;  // seconds since system start at attach
    // Host bytes written and read before the attach, and the attached block
    // device's figures since (no source while none is attached).
    std::uint64_t host_base[2] = {};
    nv_host_source host;
};

// What the status request reads.
struct nv_status {
    std::uint16_t version;
    std::uint8_t identity[16];
    std::uint64_t sectors;
    std::uint32_t geometry_word;
    std::uint8_t meter_reset;     // flags bit 2
    std::uint8_t scan_skipped;    // flags bit 1
    std::uint8_t format_invalid;  // opener flags bit 0
    std::uint8_t sparse;          // opener flags bit 2
    std::uint8_t format_type;
    std::uint8_t persistent_trim;
    std::uint8_t atomic_writes;
};

// True when a stored area (128 bytes from its magic) may be used.
bool nv_area_check(const std::uint8_t* area);

nv_data* nv_data_of(nand_dev* nd);
// Reads the block headers and keeps the newest opener and area. 0 or -12.
int nv_data_recover(nand_dev* nd);
void nv_data_free(nand_dev* nd);
void nv_data_update(nand_dev* nd, bool mark);
void nv_data_refresh_counters(nand_dev* nd);
// Copies the area into an opener being written (nothing for versions below
// 4); with `take` the opener becomes the record.
void nv_data_stamp_opener(nand_dev* nd, std::uint8_t* opener, bool take);
// 0, or -1 without a record (version 0).
int nv_data_status_get(nand_dev* nd, nv_status* out);
// Creation, media written, host written, media read, host read (u64 each),
// powered-on seconds (u32), first use (u64): 0, or -1 without a current area.
int nv_data_counters_get(nand_dev* nd, std::uint8_t* out);
// The six u64 fields from creation to host bytes read, powered-on seconds,
// first use (60 bytes): 0, or -2 without a current area.
int nv_data_usage_get(nand_dev* nd, std::uint8_t* out);
bool nv_data_is_fresh(nand_dev* nd);

// At attach: the host figures and the powered-on time go on from the
// record's, the block device's own figures added through `source`.
void nv_data_attach_seed(nand_dev* nd, nv_host_source source);
// At detach, before the block device's figures go: they are taken into the
// record, which goes on from there.
void nv_data_detach(nand_dev* nd);

}  // namespace qvo::driver
