// The 48-byte erase-block header record that starts every written erase
// block, and the header page around it.
//
// Record (little-endian): +0 u16 block number; +2 u16 check (number XOR 3:
// the rest is scrambled with the number as seed; the number's complement:
// stored plain); +4 u16 version 3 or 4 (0xA5A5: no valid format); +6 u16
// physical block; +8 u32 failed-pad bitmap (pads 0-29); +12 u32 magic
// 0xFEEB1EF0; +16 u64 erase time (seconds since 1970); +24 u32 erase count;
// +28 u32 the channel's log layout word; +32 u16 spare-area bytes; +34 u8 0;
// +35 nine bytes 0xA5; +44 u32 CRC-32K of bytes 0-43.
//
// Header page: a first area of P bytes and a second of S bytes. Each area
// starts with a copy of the record; the caller's payload, laid out from
// byte 96 of its buffer, fills the first area's remaining P - 48 bytes and
// continues after the second copy. Both areas are scrambled from their
// byte 4 on, so a reader always finds the seed in the first word. Here P is
// the first ECC chunk of the block and the second area follows it.
//
// Thread safety: pure functions over caller buffers, except the device
// readers, which run where media reads may sleep.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvo::driver {

struct nand_dev;

inline constexpr std::size_t eb_header_bytes = 48;
inline constexpr std::uint32_t eb_header_magic = 0xFEEB1EF0;
inline constexpr std::size_t eb_header_payload_start = 96;

struct eb_header_fields {
    std::uint16_t block;
    std::uint16_t version;  // 3 or 4; 0xA5A5 none
    std::uint16_t physical;
    std::uint32_t failed_pads;
    std::uint32_t erase_time;
    std::uint32_t erase_count;
    std::uint32_t layout_word;
    std::uint16_t spare_bytes;
};

// Builds the sealed, plain record (CRC filled, check = number XOR 3: the
// writer scrambles it).
void eb_header_record_build(std::uint8_t* record, const eb_header_fields& f);
// Places the record in both areas of the page (`page` holds P + S bytes,
// payload from byte 96), moves the payload and scrambles both areas.
void eb_header_write(const std::uint8_t* record, std::uint8_t* page, std::uint32_t p,
                     std::uint32_t s);
// Checks the 48 bytes at `raw`: 0 with the descrambled record in `out`;
// -2 for an erased block (seed word all ones); -22 otherwise.
int eb_header_check(std::uint8_t* out, const std::uint8_t* raw);
// Undoes eb_header_write for the whole page in place with `seed`: both areas
// descrambled, the payload moved back to byte 96.
void eb_header_page_unpack(std::uint8_t* page, std::uint16_t seed, bool scrambled, std::uint32_t p,
                           std::uint32_t s);
// Prepares the first ECC chunk of a block (`chunk` holds P + C bytes) in
// place for readers of the data behind the header: descrambled, the first
// area's payload moved to byte 96. No CRC check. 0, -2 or -22.
int eb_first_chunk_prepare(std::uint8_t* chunk, std::uint32_t p, std::uint32_t c);
// Decoded fields of a checked record.
eb_header_fields eb_header_fields_of(const std::uint8_t* record);

// The two areas of a block's header page on this device: P is one ECC chunk;
// the page holds the header record, the 4560-byte opener from byte 96 and
// fills whole ECC chunks (at least two).
std::uint32_t eb_header_first_area(nand_dev* nd);
std::uint32_t eb_header_page_bytes(nand_dev* nd);

// Builds the record of `block` from its erase-block record into `page` and
// writes it (payload from byte 96 of `page`, `page_bytes` in all).
void eb_header_build(nand_dev* nd, std::uint16_t block, std::uint8_t* page,
                     std::uint32_t page_bytes);
// Reads `page_bytes` from the start of `block`, accepts the first valid copy
// of the record (the first area's, else the second's) and unpacks the page
// in place. 0; -2 when the block reads as erased; -5 when no copy is valid;
// or the read's error. `out_record` (48 bytes, optional) takes the record.
int eb_header_pages_read(nand_dev* nd, std::uint16_t block, std::uint8_t* page,
                         std::uint32_t page_bytes, std::uint8_t* out_record);

}  // namespace qvo::driver
