// The page buffers of a card with power-cut flush, kept beside its media:
// the hold-up capacitor lets such a card program, after the power goes,
// every bank page whose data it had accepted but not yet programmed. The
// model's power goes with its host process (even a kill), so what the
// buffers hold is written through to this journal as it arrives, and the
// next start of the card programs what the journal still holds open.
//
// File "nand.open" (0600) in the card's media folder, appended record by
// record, each a header of three 32-bit words (kind, page id, payload
// bytes) and its payload:
//   kind 4  the card the journal belongs to (page id 0): the identity the
//           card gave the journal, opaque here; first in every file
//           written since the card started naming itself (older files
//           lack it);
//   kind 1  a page opened: its set-up, `page_words` words;
//   kind 2  data accepted for the page: the bytes;
//   kind 3  the page programmed (no payload).
// The file is emptied whenever no page is open, and rewritten with only the
// open pages when it grows large. A record cut short by the
// power cut is ignored, as is data for a page whose set-up is not there.
// What the records say is not checked here: the card checks them against
// itself before it programs anything (nand_executor.h).
//
// Errors: the writers return 0 or a negative errno; the card carries on
// without the journal (it then behaves as a card without the feature).
//
// Thread safety: none of its own; the card's lock serialises every call.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace qvo::card {

class nand_open_journal {
public:
    static constexpr std::size_t page_words = 18;
    using setup = std::array<std::uint32_t, page_words>;

    struct open_page {
        std::uint32_t id = 0;
        setup words{};
        std::vector<std::uint8_t> data;
    };

    // `card` names the card the journal belongs to; it is written first
    // into every fresh file.
    explicit nand_open_journal(std::filesystem::path folder, std::vector<std::uint8_t> card = {});
    ~nand_open_journal();
    nand_open_journal(const nand_open_journal&) = delete;
    nand_open_journal& operator=(const nand_open_journal&) = delete;

    int opened(std::uint32_t id, const setup& words);
    int accepted(std::uint32_t id, const std::uint8_t* data, std::size_t length);
    int programmed(std::uint32_t id);
    // Empties the file (no page open).
    int clear();
    // Replaces the file by one holding only `pages` (the pages still open),
    // so a journal under a steady stream of pages does not grow without
    // end; the old file stays until the new one is complete.
    int rewrite(const std::vector<open_page>& pages);
    // Bytes the file holds.
    std::uint64_t size() const { return size_; }

    // The pages the journal holds open, in the order they were opened;
    // `*card` (when given) gets the identity the file names, empty when it
    // names none.
    std::vector<open_page> pages_left_open(std::vector<std::uint8_t>* card = nullptr);
    // Moves the file aside to "nand.open.refused" (replacing an older one),
    // so a journal the card cannot take is kept, not replayed; the journal
    // starts empty.
    int set_aside();

private:
    int append(std::uint32_t kind, std::uint32_t id, const void* payload, std::size_t length);
    int open_file();

    const std::filesystem::path folder_;
    const std::vector<std::uint8_t> card_;
    int fd_ = -1;
    bool empty_ = false;  // known empty: clearing again costs nothing
    std::uint64_t size_ = 0;
};

}  // namespace qvo::card
