// The open-page journal of a card with power-cut flush is replayed on the
// next start only into the card it was written by: a journal of another
// geometry or serial, or one holding a page this card could not have set
// up, is refused whole, logged and kept aside, and the card runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "nand_media_fixture.h"
#include "platform/card/nand_open_journal.h"
#include "platform/kernel/event_trace.h"

namespace qvo::card::test {
namespace {

// A page of eight rows over the five data pads: the whole 4,352-byte pad
// page of the small card at 544-byte sectors.
constexpr std::uint32_t deep_sectors = 40;

struct journal_replay : media_fixture {
    std::filesystem::path folder() const { return media / "card"; }
    std::filesystem::path journal() const { return folder() / "nand.open"; }
    std::filesystem::path refused() const { return folder() / "nand.open.refused"; }

    // Leaves one deep page open (all of its data accepted, never completed)
    // and the card gone without its power cut, as a killed host leaves it.
    std::vector<std::uint8_t> leave_a_deep_page_open() {
        auto data = pattern(deep_sectors * sector_data, 31);
        program(1, row(5, 3), data, false, deep_sectors);
        kick();
        card.reset();
        return data;
    }

    // The log lines the card wrote since the last call.
    std::vector<std::string> card_log() {
        std::vector<std::string> out;
        for (const auto& r : qvo::kernel::trace_capture_for_test())
            if (r.text.find("open-page journal") != std::string::npos) out.push_back(r.text);
        qvo::kernel::trace_capture_clear_for_test();
        return out;
    }

    std::vector<std::uint8_t> read_deep_page(std::uint32_t tag) {
        std::vector<std::uint8_t> out;
        read(1, row(5, 3), 0, data_pads, 0, deep_sectors, tag, &out);
        kick();
        return out;
    }
};

// A power cut, then the host started with a description of smaller pages
// for the same card: the journal's page would run past the new pad pages.
// Nothing of it is programmed, the card says why, keeps the journal aside
// and works; given its own description back, the card replays it.
TEST_F(journal_replay,
       a_card_described_with_smaller_pages_after_a_power_cut_refuses_the_journal_and_keeps_it) {
    auto data = leave_a_deep_page_open();
    qvo::kernel::trace_capture_clear_for_test();

    card_description smaller = card_description_here();
    smaller.nand_page_bytes = 2048;
    start(smaller);
    auto lines = card_log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("refused"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("pages of 4096 + 256 bytes"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("pages of 2048 + 256 bytes"), std::string::npos) << lines[0];
    EXPECT_TRUE(std::filesystem::exists(refused()));
    EXPECT_FALSE(std::filesystem::exists(journal()) && std::filesystem::file_size(journal()) > 0);

    // The smaller card runs: a page of its own programs and reads back.
    auto own = pattern(page_data, 32);
    program(0, row(2, 0), own);
    kick();
    EXPECT_EQ(kinds(), (std::vector<unsigned>{0x50}));
    std::vector<std::uint8_t> back;
    read(0, row(2, 0), 0, data_pads, 0, 10, 1, &back);
    kick();
    EXPECT_EQ(back, own);

    // Put back under its own description, the kept journal is programmed.
    card.reset();
    std::filesystem::rename(refused(), journal());
    start(card_description_here());
    EXPECT_TRUE(card_log().empty());
    EXPECT_EQ(read_deep_page(2), data);
}

// A journal written before journals named their card, or one naming
// another card: each page is checked against this card, and one that this
// card could not have set up refuses the whole journal.
TEST_F(journal_replay, a_journal_with_a_page_this_card_could_not_have_set_up_is_refused_whole) {
    auto data = leave_a_deep_page_open();
    nand_open_journal::open_page good;
    {
        nand_open_journal read_back(folder());
        auto pages = read_back.pages_left_open();
        ASSERT_EQ(pages.size(), 1u);
        good = pages[0];
        ASSERT_EQ(good.data, data);
    }
    using words = nand_open_journal::setup;
    struct fault_case {
        const char* name;
        std::function<void(words&, std::vector<std::uint8_t>&)> change;
        const char* reason;  // expected in the log line; null: replayed
    } cases[] = {
        {"untouched", [](words&, std::vector<std::uint8_t>&) {}, nullptr},
        {"bank past the card", [](words& w, std::vector<std::uint8_t>&) { w[0] = 2; }, "bank"},
        {"plane flag", [](words& w, std::vector<std::uint8_t>&) { w[1] = 7; }, "plane flag"},
        {"row past the array", [](words& w, std::vector<std::uint8_t>&) { w[2] = 32u << 4; },
         "row"},
        {"data pad past the bank", [](words& w, std::vector<std::uint8_t>&) { w[4] |= 1u << 6; },
         "data pads"},
        {"parity pad past the bank",
         [](words& w, std::vector<std::uint8_t>&) {
             w[5] = 9;
             w[6] |= 1u << 9;
         },
         "parity pad"},
        {"sector larger than the pad page",
         [](words& w, std::vector<std::uint8_t>&) { w[13] = 8192; }, "ECC sectors"},
        {"data bytes past the sector", [](words& w, std::vector<std::uint8_t>&) { w[14] = 600; },
         "ECC sectors"},
        {"second plane's sectors on one plane",
         [](words& w, std::vector<std::uint8_t>&) { w[11] = 4; }, "second plane"},
        {"size beside its sectors", [](words& w, std::vector<std::uint8_t>&) { w[15] += 512; },
         "size"},
        {"rows past the pad page said to fit",
         [](words& w, std::vector<std::uint8_t>&) {
             w[10] = 45;  // nine rows of five pads: 4,896 bytes in a 4,352-byte pad page
             w[15] = 45 * sector_data;
         },
         "layout"},
        {"more data than the page takes",
         [](words&, std::vector<std::uint8_t>& d) { d.resize(d.size() + 1, 0); }, "more data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(refused());
        {
            std::filesystem::remove(journal());
            nand_open_journal older(folder());  // names no card
            words w = good.words;
            auto d = good.data;
            c.change(w, d);
            ASSERT_EQ(older.opened(good.id, w), 0);
            ASSERT_EQ(older.accepted(good.id, d.data(), d.size()), 0);
        }
        card_log();
        start(card_description_here());
        auto lines = card_log();
        if (!c.reason) {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(read_deep_page(1), data);
            // Programmed once: erase the block for the next case.
            erase(1, row(5, 0));
            kick();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        EXPECT_TRUE(std::filesystem::exists(refused()));
        EXPECT_EQ(read_deep_page(1), std::vector<std::uint8_t>(data.size(), 0xFF));
    }

    // A journal naming another card (here: another board serial) is refused
    // however sound its pages are.
    std::filesystem::remove(journal());
    card_description other = card_description_here();
    other.board_serial = "9999X0001";
    start(other);
    leave_a_deep_page_open();
    card_log();
    start(card_description_here());
    auto lines = card_log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("serial 9999X0001"), std::string::npos) << lines[0];
    EXPECT_EQ(read_deep_page(3), std::vector<std::uint8_t>(data.size(), 0xFF));
}

}  // namespace
}  // namespace qvo::card::test
