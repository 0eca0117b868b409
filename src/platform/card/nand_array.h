// The card's NAND array: every pad of every bank is one NAND chip whose
// pages (data and spare bytes together) live in a sparse file, so a card
// keeps its media across restarts of the host and a fresh card costs no
// disk space.
//
// Addressing: a pad page is named by bank, pad and the NAND row address the
// driver sends (row << page bits | page in the block; a folded second die
// sets the row bit just above the row bits). Files, in the card's media
// folder (0700, created on first use; one owned by another user is
// refused), both 0600:
//   nand.img  pad pages of `page_bytes` bytes each, in the order
//             ((bank × pads + pad) × rows + row) × pages + page; bytes are
//             stored inverted, so a hole (never written, or erased) reads
//             as the erased value 0xFF;
//   nand.map  one byte per pad page: 1 programmed, 0 (a hole) erased.
// Erasing a row punches its pages out of both files.
//
// Errors: 0, -EINVAL for an address outside the array, -EEXIST for a
// second program of a programmed page, -EIO (or another negative errno)
// when the files cannot be opened, read or written.
//
// Thread safety: none of its own; the card's lock serialises every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qvo::card {

struct nand_array_geometry {
    std::uint32_t banks = 8;
    std::uint32_t pads = 24;
    std::uint32_t row_bits = 11;   // rows of one die; the array holds two dies' worth
    std::uint32_t page_bits = 9;
    std::uint32_t page_bytes = 17600;  // data and spare bytes of one pad page
};

class nand_array {
public:
    nand_array(std::filesystem::path folder, const nand_array_geometry& geometry);
    ~nand_array();
    nand_array(const nand_array&) = delete;
    nand_array& operator=(const nand_array&) = delete;

    const nand_array_geometry& geometry() const { return geometry_; }
    const std::filesystem::path& folder() const { return folder_; }

    // `length` bytes from byte `offset` of a pad page (0xFF where erased).
    int read(unsigned bank, unsigned pad, std::uint32_t address, std::uint32_t offset, std::uint8_t* out,
             std::uint32_t length);
    // Whether the pad page has been programmed since its last erase.
    int programmed(unsigned bank, unsigned pad, std::uint32_t address, bool* out);
    // Writes the pad page from byte 0 (at most `page_bytes`); the rest stays
    // 0xFF. A page is programmed once: -EEXIST for a second program.
    int program(unsigned bank, unsigned pad, std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
    // Erases every page of the row `address` names (its page bits ignored).
    int erase(unsigned bank, unsigned pad, std::uint32_t address);

private:
    int open_files();
    // The pad page's index; false outside the array.
    bool index(unsigned bank, unsigned pad, std::uint32_t address, std::uint64_t* out) const;

    const std::filesystem::path folder_;
    const nand_array_geometry geometry_;
    int data_fd_ = -1;
    int map_fd_ = -1;
    std::vector<std::uint8_t> stored_;  // a page in its stored (inverted) form
};

}  // namespace qvo::card
