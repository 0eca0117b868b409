// Test kit for the simulated card: builds the card's factory images with
// valid check values, so that the card model, tests and the driver host can
// all start from the same well-formed data.
//
// Manufacturing data record (1,024 bytes): sections one after the other from
// offset 0, each {format 2, kind, length L (u16, body + 2), body, CRC-16
// (CCITT-FALSE) of the body}; a body is a list of {tag, length, value}
// elements. Unused bytes are 0xFF, as in an erased serial memory.
//
// Board information block (168 bytes at controller memory 0x1F10000): magic
// 0xCAFED00D, a word, eight u32 tuning words, two 64-character texts.
//
// Device information record (39 bytes, management-processor key 1): byte 1
// class, bytes 3-6 capabilities, byte 12 sub-device count, byte 14 sub-device
// bitmap, bytes 15-18 application version, bytes 19-22 boot version.
//
// Thread safety: plain functions over values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qvo::card {

using bytes = std::vector<std::uint8_t>;

constexpr std::size_t mid_record_size = 1024;
constexpr std::uint32_t board_info_magic = 0xCAFED00D;
constexpr std::size_t board_info_size = 168;
constexpr std::size_t device_info_size = 39;

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR.
std::uint16_t crc16_ccitt(const std::uint8_t* data, std::size_t length);

// One element of a manufacturing data section.
struct mid_element {
    std::uint8_t tag;
    bytes value;
};

mid_element mid_int(std::uint8_t tag, std::uint32_t value, std::size_t width = 4);
mid_element mid_text(std::uint8_t tag, const std::string& text);
mid_element mid_blob(std::uint8_t tag, bytes value);

struct mid_section {
    std::uint8_t kind;  // 1 product, 2 board, 3 controller, 4 adapter, 5 NAND
    std::vector<mid_element> elements;
};

// Section kinds of the manufacturing data.
enum : std::uint8_t {
    mid_product = 1,
    mid_board = 2,
    mid_controller = 3,
    mid_adapter = 4,
    mid_nand = 5,
};

// Encodes one section with its check value.
bytes mid_section_encode(const mid_section& section);
// Builds a 1,024-byte record from sections; throws std::length_error when
// they do not fit with the one spare byte the format asks for.
bytes mid_record_build(const std::vector<mid_section>& sections);

// Board information block with the given words and texts.
bytes board_info_build(const std::uint32_t (&words)[8], const std::string& archive_name,
                       const std::string& archive_description);

struct device_info {
    std::uint8_t device_class = 0;   // 0 controller processor, 2 adapter processor
    std::uint32_t capabilities = 0;
    std::uint8_t sub_device_count = 0;
    std::uint8_t sub_device_bitmap = 0;
    std::uint32_t app_version = 0;   // bytes 3.2.1 and 0 as build
    std::uint32_t boot_version = 0;
};
bytes device_info_build(const device_info& info);

// Management directory in controller memory (from 0x1F80000): records with
// a 48-byte header {magic 0x02281989, valid 1, record size, identifier}.
struct mgmt_record {
    std::uint32_t identifier;
    bytes body;                       // what follows the header
    std::uint32_t extra[2] = {0, 0};  // header words at 16 and 20 (the archive's firmware range)
};
constexpr std::uint32_t mgmt_directory_address = 0x1F80000;
bytes mgmt_directory_build(const std::vector<mgmt_record>& records);

// One ECC1 image entry {version, 0xBEEFCAFE, identifier, size, CRC, payload}.
bytes ecc1_entry_build(std::uint32_t identifier, const bytes& payload, std::uint32_t version = 3);
// Entry 0: R rows of (bits / 32) x R words each.
bytes ecc1_matrix_payload(std::uint32_t rows, std::uint32_t bits, const std::vector<std::uint32_t>& words);
// Entry 1: groups of five bytes, (m - 1) x groups values loaded.
bytes ecc1_table_payload(std::uint32_t m, const bytes& groups);

// One engine microcode image {magic 0x11A2BFDC, status, length, flags,
// version, revision, CRC, payload}; sections are {type, words...} and the
// payload ends with a zero section.
struct nce_section {
    std::uint32_t type;
    std::vector<std::uint32_t> words;
};
bytes nce_image_build(std::uint32_t flags, std::uint32_t version, std::uint32_t revision,
                      const std::vector<nce_section>& sections);

// Little-endian helpers shared by the card files.
void put_le16(std::uint8_t* at, std::uint16_t value);
void put_le32(std::uint8_t* at, std::uint32_t value);
std::uint32_t get_le32(const std::uint8_t* at);

}  // namespace qvo::card
