// Append points: the write cursor of one log over a card's erase blocks,
// with the small DMA-able buffers (IOC buffers) that carry each block's
// header, footer and index records.
//
// Block layout an append point writes (byte offsets in data bytes):
//   [0, header_size)           header area, from a header buffer that the
//                              media hook slot 0 (the log) fills;
//   [header_size, area end)    the packet grid: records of the stream and,
//                              among them, index records (0xA0 packets with
//                              LBAs from 0xFF_FFFF_FFFF_7A00) that list the
//                              block's indexed packets;
//   [area end, + tail_reserve) the footer record (layout in ap_block.cpp),
//                              written at close, then filler to the end.
//
// IOC buffer set: up to 32 buffers of one size, each with a scatter-gather
// list built once over it; state bit 0 = taken by a request, bit 1 = DMA map
// filled. A taken buffer goes back when the request holding it finishes.
//
// Thread safety: an append point is moved only by the channel worker while
// it issues (under the submit and command locks); the buffers' state words
// change atomically because completions release them on any processor.
#pragma once

#include <cstdint>

#include "driver/bdev/nand_request.h"
#include "driver/port/kqvo_sgl.h"

namespace qvo::driver {

struct nand_dev;

inline constexpr unsigned ioc_set_max = 32;
inline constexpr std::uint32_t ioc_taken = 0x1;
inline constexpr std::uint32_t ioc_mapped = 0x2;

struct ioc_buffer_set {
    std::int32_t cursor = -1;
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    std::uint32_t state[ioc_set_max] = {};  // atomic
    std::uint8_t* buffers[ioc_set_max] = {};
    kqvo_sgl* lists[ioc_set_max] = {};
    kqvo_sgl_map* maps[ioc_set_max] = {};
};

// 0 or -12 (messages name `name`; the set is left empty on failure).
int ioc_buffers_create(ioc_buffer_set* set, std::uint32_t count, std::uint32_t size,
                       const char* name);
void ioc_buffers_destroy(ioc_buffer_set* set);
// Takes a free buffer: its index, or -1 when all are taken.
std::int32_t ioc_buffer_take(ioc_buffer_set* set);
void ioc_buffer_release(ioc_buffer_set* set, std::int32_t index);

inline constexpr std::uint32_t ap_flag_default = 0x4;
inline constexpr unsigned ap_footer_slots = 32;

struct append_point {
    nand_dev* nd = nullptr;
    char name[16] = {};
    log_geometry geometry{};          // the log's grid (footer size, index packets)
    log_geometry data_geometry{};     // the device's default grid, copied at open
    std::uint32_t flags = 0;          // ap_flag_default
    std::uint64_t offset = 0;         // write position: byte in the block
    std::uint16_t block = 0xFFFF;     // 0xFFFF: none
    bool registered = false;          // opened on the device
    bool open = false;                // the block has its header
    std::uint32_t index_mode = 0;     // 0 none, 1 every packet, else system packets
    ioc_buffer_set ebo;               // headers
    ioc_buffer_set ebf;               // footers
    ioc_buffer_set ebi;               // index records
    std::int32_t footer = -1;         // current footer buffer
    std::int32_t index = -1;          // current index buffer
    std::uint32_t index_packets = 0;  // b: packets per index buffer
    std::uint64_t area_end = 0;       // end of the packet area of the block
};

// Builds an append point over `geometry` (the log's; its tail reserve
// sizes the footer). None when memory is short.
append_point* append_point_alloc(nand_dev* nd, const char* name, const log_geometry& geometry,
                                 bool is_default);
void append_point_free(append_point* ap);

// Sizes of the buffers (bytes) for a card's geometry.
std::uint32_t ap_header_buffer_bytes(std::uint32_t chunk, std::uint32_t chunks_per_vstripe);
std::uint32_t ap_index_buffer_bytes(std::uint32_t page_size);
inline constexpr std::uint32_t ap_footer_buffer_bytes = 18200;

// Releases what a finished request held (header, footer and index buffers
// of its append point). Called by the completion path.
void ap_request_release(nand_request* req);

}  // namespace qvo::driver
