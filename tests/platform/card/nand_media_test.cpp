// The card's NAND media behind the command queue: erase, program once,
// read back, the records that report them, the media faults and the media
// surviving a restart of the card (and not surviving a power cut before the
// report).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "nand_media_fixture.h"
#include "platform/places/places.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::card::test {
namespace {

std::vector<std::uint8_t> sectors_of(const std::vector<std::uint8_t>& page, std::initializer_list<unsigned> which)
{
    std::vector<std::uint8_t> out;
    for (unsigned k : which)
        out.insert(out.end(), page.begin() + k * sector_data, page.begin() + (k + 1) * sector_data);
    return out;
}

TEST_F(media_fixture, a_programmed_page_reads_back_and_both_are_reported)
{
    auto data = pattern(page_data, 1);
    erase(1, row(3, 0));
    program(1, row(3, 2), data);
    std::vector<std::uint8_t> got;
    read(1, row(3, 2), 0, data_pads, 0, 10, 0x123, &got);
    kick();
    EXPECT_EQ(got, data);
    auto seen = records();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header, 0x50u | 1u << 8 | 1u << 12);  // bank 1 has programmed 1 page
    EXPECT_EQ(seen[1].header, 0x5Bu | 0x123u << 17);          // the read's request completed
}

TEST_F(media_fixture, reads_follow_the_pads_round_robin)
{
    auto data = pattern(page_data, 9);
    program(0, row(1, 0), data);
    kick();
    records();
    struct read_case {
        std::uint32_t pad_row, mask;
        unsigned first, sectors;
        std::vector<std::uint8_t> want;
    } cases[] = {
        {0, 0x19, 3, 3, sectors_of(data, {3, 4, 5})},  // wraps to pad 0 of the next row
        {1, 0x06, 1, 2, sectors_of(data, {6, 7})},
        {0, data_pads, 2, 8, sectors_of(data, {2, 3, 4, 5, 6, 7, 8, 9})},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> got;
        read(0, row(1, 0), c.pad_row, c.mask, c.first, c.sectors, 7, &got);
        kick();
        EXPECT_EQ(got, c.want) << "row " << c.pad_row << " first " << c.first;
    }
}

TEST_F(media_fixture, erased_pages_read_all_ones_even_raw)
{
    std::vector<std::uint8_t> got;
    read(0, row(2, 5), 0, data_pads, 0, 5, 1, &got);
    std::vector<std::uint8_t> raw;
    read(0, row(2, 5), 0, data_pads, 0, 2, 2, &raw, 8);
    kick();
    EXPECT_EQ(got, std::vector<std::uint8_t>(5 * sector_data, 0xFF));
    EXPECT_EQ(raw, std::vector<std::uint8_t>(2 * sector_bytes, 0xFF));
    EXPECT_EQ(kinds(), (std::vector<unsigned>{0x5B, 0x5B}));  // no read error for an erased page
}

TEST_F(media_fixture, a_raw_read_carries_each_sectors_ecc_bytes)
{
    auto data = pattern(page_data, 3);
    program(0, row(1, 1), data);
    std::vector<std::uint8_t> raw;
    read(0, row(1, 1), 0, data_pads, 0, 2, 4, &raw, 8);
    kick();
    ASSERT_EQ(raw.size(), 2u * sector_bytes);
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + sector_data, data.begin()));
    EXPECT_TRUE(std::all_of(raw.begin() + sector_data, raw.begin() + sector_bytes, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::equal(raw.begin() + sector_bytes, raw.begin() + sector_bytes + sector_data,
                           data.begin() + sector_data));
}

TEST_F(media_fixture, a_page_is_programmed_once)
{
    auto first = pattern(page_data, 1), second = pattern(page_data, 2);
    program(0, row(4, 0), first);
    program(0, row(4, 0), second);
    std::vector<std::uint8_t> got;
    read(0, row(4, 0), 0, data_pads, 0, 10, 5, &got);
    kick();
    EXPECT_EQ(got, first);
    auto seen = records();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].header, 0x50u | 1u << 12);
    EXPECT_EQ(seen[1].header, 0x51u | 2u << 12);  // the second program failed on every pad
    EXPECT_EQ(seen[1].payload[0], all_pads);
    EXPECT_EQ(seen[2].header, 0x50u | 2u << 12);  // and still counts as run
    EXPECT_EQ(seen[3].kind(), 0x5Bu);
}

TEST_F(media_fixture, an_erase_makes_the_block_writable_again)
{
    auto first = pattern(page_data, 1), second = pattern(page_data, 2);
    program(0, row(5, 3), first);
    erase(0, row(5, 0));
    std::vector<std::uint8_t> erased;
    read(0, row(5, 3), 0, data_pads, 0, 10, 1, &erased);
    kick();
    EXPECT_EQ(erased, std::vector<std::uint8_t>(page_data, 0xFF));
    program(0, row(5, 3), second);
    std::vector<std::uint8_t> got;
    read(0, row(5, 3), 0, data_pads, 0, 10, 2, &got);
    kick();
    EXPECT_EQ(got, second);
    for (const auto& r : records())
        EXPECT_NE(r.kind(), 0x51u);
}

TEST_F(media_fixture, an_erase_of_some_pads_leaves_the_others)
{
    auto data = pattern(page_data, 4);
    program(0, row(6, 0), data);
    erase(0, row(6, 0), 0x01);  // pad 0 only
    std::vector<std::uint8_t> got;
    read(0, row(6, 0), 0, data_pads, 0, 10, 1, &got);
    kick();
    auto want = data;
    for (unsigned k : {0u, 5u})
        std::fill(want.begin() + k * sector_data, want.begin() + (k + 1) * sector_data, 0xFF);
    EXPECT_EQ(got, want);
}

TEST_F(media_fixture, data_waits_for_its_page_and_filler_takes_its_place)
{
    // The page's data in two pieces with filler between them, in the order
    // the write path sends descriptors and DMA ranges.
    auto head = pattern(1000, 5), tail = pattern(page_data - 1000 - 24, 6);
    put(10, 0x000);
    put(data_pads, 0x008);
    put(parity_pad, 0x00C);
    put(12, 0x198);
    for (unsigned i = 0; i < 3; ++i)
        put(((row(7, 0) >> (8 * i)) & 0xFF) * 0x01010101u, 0x1C0 + 4 * i);
    put(all_pads, 0x1BC);
    put(0x11, 0x194);
    descriptors(0x4C, 0, 1000);
    descriptors(0x4C, 1, 24);
    descriptors(0x4C, 0, static_cast<std::uint32_t>(tail.size()));
    dma(false, head.data(), 1000);
    dma(false, tail.data(), static_cast<std::uint32_t>(tail.size()));
    put(0x37, 0xD0C);
    std::vector<std::uint8_t> got;
    read(0, row(7, 0), 0, data_pads, 0, 10, 1, &got);
    kick();
    std::vector<std::uint8_t> want = head;
    want.insert(want.end(), 24, 0);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(got, want);
}

TEST_F(media_fixture, data_sent_ahead_of_the_next_pages_set_up_lands_in_that_page)
{
    // One and a half pages of data after the first page's set-up, the second
    // page's set-up only when the first is complete: the write path's order.
    auto data = pattern(page_data + page_data / 2, 14), rest = pattern(page_data / 2, 15);
    program(0, row(13, 0), data, true);
    program(0, row(13, 1), rest, true);
    std::vector<std::uint8_t> first, second;
    read(0, row(13, 0), 0, data_pads, 0, 10, 1, &first);
    read(0, row(13, 1), 0, data_pads, 0, 10, 2, &second);
    kick();
    EXPECT_EQ(first, std::vector<std::uint8_t>(data.begin(), data.begin() + page_data));
    std::vector<std::uint8_t> want(data.begin() + page_data, data.end());
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(second, want);
}

// A page holds exactly the sectors its set-up asks for, over as many rows
// as they need (a part row at the end), and takes nothing of the next
// page's data; the pad pages hold 8 rows of 544 bytes.
TEST_F(media_fixture, a_page_takes_exactly_the_sectors_its_set_up_asks_for)
{
    for (std::uint32_t sectors : {10u, 13u, 38u, 40u}) {
        std::uint32_t block = 2 + sectors % 7;
        auto first = pattern(sectors * sector_data, static_cast<std::uint8_t>(sectors));
        auto next = pattern(page_data, static_cast<std::uint8_t>(sectors + 100));
        erase(0, row(block, 0));
        program(0, row(block, 0), first, true, sectors);
        program(0, row(block, 1), next);
        std::vector<std::uint8_t> got_first, got_next, parity_rebuilt;
        read(0, row(block, 0), 0, data_pads, 0, sectors, 1, &got_first);
        read(0, row(block, 1), 0, data_pads, 0, 10, 2, &got_next);
        kick();
        EXPECT_EQ(got_first, first) << sectors << " sectors";
        EXPECT_EQ(got_next, next) << "the page after " << sectors << " sectors";
        EXPECT_EQ(kinds(), (std::vector<unsigned>{0x50, 0x50, 0x5B, 0x5B})) << sectors << " sectors";
        // The last row's parity covers its part row: pad 1 of that row comes
        // back from the others.
        std::uint32_t last_row = (sectors - 1) / 5;
        read(0, row(block, 0), last_row, all_pads & ~0x2u, 0, 5, 3, &parity_rebuilt, 0, 1u << 5 | parity_pad);
        kick();
        records();
        std::vector<std::uint8_t> want(5 * sector_data, 0xFF);
        for (std::uint32_t k = last_row * 5; k < sectors; ++k)
            std::copy_n(first.begin() + k * sector_data, sector_data, want.begin() + (k - last_row * 5) * sector_data);
        EXPECT_EQ(parity_rebuilt, want) << sectors << " sectors";
    }
}

TEST_F(media_fixture, a_page_larger_than_its_pad_pages_fails_and_keeps_its_data_to_itself)
{
    auto too_big = pattern(41 * sector_data, 4);  // 9 rows of 5 pads; the pad pages hold 8
    auto next = pattern(page_data, 5);
    erase(1, row(6, 0));
    program(1, row(6, 0), too_big, true, 41);
    program(1, row(6, 1), next);
    std::vector<std::uint8_t> got_big, got_next;
    read(1, row(6, 0), 0, data_pads, 0, 1, 1, &got_big);
    read(1, row(6, 1), 0, data_pads, 0, 10, 2, &got_next);
    kick();
    EXPECT_EQ(got_big, std::vector<std::uint8_t>(sector_data, 0xFF));
    EXPECT_EQ(got_next, next);
    auto seen = records();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].kind(), 0x51u);
    EXPECT_EQ(seen[0].payload[0], all_pads);  // every pad of the page failed
    EXPECT_EQ(seen[1].kind(), 0x50u);
    EXPECT_EQ(seen[2].kind(), 0x50u);
}

TEST_F(media_fixture, a_page_not_completed_is_not_programmed)
{
    auto data = pattern(page_data, 1);
    program(0, row(8, 0), data, false);
    std::vector<std::uint8_t> got;
    read(0, row(8, 0), 0, data_pads, 0, 1, 1, &got);
    kick();
    EXPECT_EQ(got, std::vector<std::uint8_t>(sector_data, 0xFF));
    EXPECT_EQ(kinds(), (std::vector<unsigned>{0x5B}));
}

TEST_F(media_fixture, a_barrier_completes_in_order)
{
    put(1u << 28 | 0x20000B, 0x18C);
    put(0x44u << 9, 0x208);
    put(0, 0x20C);
    kick();
    auto seen = records();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header, 0x5Bu | 0x44u << 17);
}

TEST_F(media_fixture, a_read_written_across_the_end_of_the_queue_completes_once)
{
    auto data = pattern(page_data, 12);
    program(0, row(12, 0), data);
    kick();
    records();
    // Move the card to 8 slots before the end: the read's doorbell takes
    // the last slot, its tag word the first.
    producer = command_engine::slots - 8;
    kick();
    std::vector<std::uint8_t> got;
    read(0, row(12, 0), 0, data_pads, 0, 10, 0x77, &got);
    card->write32(0, regs + 0x1108, 0);  // the wrap is announced first
    EXPECT_TRUE(records().empty());
    kick();
    EXPECT_EQ(got, data);
    auto seen = records();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header, 0x5Bu | 0x77u << 17);
}

// ---- media faults ----

struct faulty_media : media_fixture {
    void start_with(const std::string& fault)
    {
        card_description d = card_description_here();
        apply_fault_script(d, fault);
        start(d);
    }
};

TEST_F(faulty_media, a_bad_pad_fails_erase_and_program_and_its_reads)
{
    start_with("bad_pad");  // bank 0, pad 1
    erase(0, row(2, 0));
    kick();
    auto seen = records();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind(), 16u);
    const auto* status = reinterpret_cast<const std::uint8_t*>(seen[0].payload.data() + 1);
    for (unsigned pad = 0; pad < 6; ++pad)
        EXPECT_EQ(status[pad], pad == 1 ? 0xE1 : 0xE0) << pad;

    auto data = pattern(page_data, 1);
    program(0, row(2, 0), data);
    std::vector<std::uint8_t> got;
    read(0, row(2, 0), 0, data_pads, 0, 10, 9, &got);
    kick();
    seen = records();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].kind(), 0x51u);
    EXPECT_EQ(seen[0].payload[0], 1u << 1);
    EXPECT_EQ(seen[1].kind(), 0x50u);
    // Sectors 1 and 6 lie on pad 1: uncorrectable, named before the completion.
    EXPECT_EQ(seen[2].header, 0xAAu);
    EXPECT_EQ(seen[2].payload, (std::vector<std::uint32_t>{9u << 9, 1}));
    EXPECT_EQ(seen[3].payload, (std::vector<std::uint32_t>{9u << 9, 6}));
    EXPECT_EQ(seen[4].header, 0x5Bu | 9u << 17);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + sector_data, data.begin()));  // pad 0 is fine
}

TEST_F(faulty_media, an_unreadable_pad_is_rebuilt_from_parity)
{
    start_with("read_error");  // bank 0, pad 2: programs fine, reads fail
    auto data = pattern(page_data, 8);
    program(0, row(3, 4), data);
    std::vector<std::uint8_t> plain;
    read(0, row(3, 4), 0, data_pads, 0, 10, 1, &plain);
    kick();
    auto seen = records();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].payload[1], 2u);  // sectors 2 and 7
    EXPECT_EQ(seen[2].payload[1], 7u);

    // Every good pad but 2, the parity pad included; pad 2 comes back.
    std::vector<std::uint8_t> rebuilt;
    read(0, row(3, 4), 0, all_pads & ~4u, 0, 10, 2, &rebuilt, 0, 2u << 5 | parity_pad);
    kick();
    EXPECT_EQ(rebuilt, data);
    EXPECT_EQ(kinds(), (std::vector<unsigned>{0x5B}));
}

TEST_F(faulty_media, a_stuck_request_never_completes)
{
    start_with("stuck_request");
    std::vector<std::uint8_t> first, second;
    read(0, row(1, 0), 0, data_pads, 0, 1, 1, &first);
    read(0, row(1, 0), 0, data_pads, 0, 1, 2, &second);
    kick();
    auto seen = records();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header, 0x5Bu | 2u << 17);
    EXPECT_EQ(second, std::vector<std::uint8_t>(sector_data, 0xFF));  // its data still moved
}

TEST_F(faulty_media, the_power_cut_script_keeps_every_program_unreported_and_lost)
{
    start_with("power_cut");
    auto data = pattern(page_data, 16);
    program(1, row(14, 0), data);
    std::vector<std::uint8_t> buffered;
    read(1, row(14, 0), 0, data_pads, 0, 10, 4, &buffered);
    kick();
    EXPECT_EQ(buffered, data);                            // the page buffer answers
    EXPECT_EQ(kinds(), (std::vector<unsigned>{0x5B}));    // the read completes, the program never
    start(card_description_here());                       // power back, no fault
    std::vector<std::uint8_t> after;
    read(1, row(14, 0), 0, data_pads, 0, 10, 5, &after);
    kick();
    EXPECT_EQ(after, std::vector<std::uint8_t>(page_data, 0xFF));
}

// ---- persistence ----

TEST_F(media_fixture, the_media_outlive_the_card_in_private_files)
{
    start(small_media_card());  // media in the state folder, by board serial
    auto data = pattern(page_data, 11);
    program(1, row(9, 7), data);
    kick();
    records();
    start(small_media_card());  // the card again, same state folder
    std::vector<std::uint8_t> got;
    read(1, row(9, 7), 0, data_pads, 0, 10, 1, &got);
    kick();
    EXPECT_EQ(got, data);

    auto folder = qvo::platform::state_dir() / "cards" / small_media_card().board_serial;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* name : {"nand.img", "nand.map"}) {
        ASSERT_EQ(::stat((folder / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        // Sparse: a few pages written, far less stored than the file spans.
        EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20) << name;
    }
}

// Across a power cut a card keeps what was reported; with power-cut flush
// enabled it also keeps every page whose data it accepted: programmed but
// not reported, and open with part of its data (the rest erased).
TEST_F(media_fixture, a_power_cut_keeps_accepted_pages_only_with_power_cut_flush)
{
    struct cut_case {
        std::uint8_t capability;
        std::uint32_t capacitor_code;  // 0: the card's own
        bool kept;
    } cases[] = {
        {0, 0, false},
        {1, 0, true},  // 1: the capacitor's code is in its window
        {1, 0x51BF, false},
        {1, 0x51C0, true},
        {1, 0x6A00, true},
        {1, 0x6A01, false},
        {1, 0xFFFF51C0, true},  // only the low half is the code
        {2, 0, true},
        {2, 0x51BF, true},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacitor code " << std::hex << c.capacitor_code);
        card_description d = card_description_here();
        d.power_cut_capability = c.capability;
        d.media_folder += std::to_string(run++);
        auto start_with_code = [&] {
            start(d);
            if (c.capacitor_code)
                card->write32(0, regs + 0x1338, c.capacitor_code);
        };
        start_with_code();
        auto kept = pattern(page_data, 1), unreported = pattern(page_data, 2), open = pattern(3 * sector_data, 3);
        program(0, row(10, 0), kept);
        kick();
        ASSERT_EQ(kinds(), (std::vector<unsigned>{0x50}));
        test_hooks(card).hold_media_reports_for_test(true);
        program(0, row(10, 1), unreported);
        program(0, row(10, 2), open, false);  // its page-complete never comes
        std::vector<std::uint8_t> before_cut;
        read(0, row(10, 1), 0, data_pads, 0, 10, 3, &before_cut);
        kick();
        EXPECT_EQ(before_cut, unreported);  // the page buffer answers reads meanwhile
        EXPECT_TRUE(records().empty());     // but nothing was reported
        test_hooks(card).media_power_cut_for_test();

        start_with_code();
        std::vector<std::uint8_t> a, b, e;
        read(0, row(10, 0), 0, data_pads, 0, 10, 1, &a);
        read(0, row(10, 1), 0, data_pads, 0, 10, 2, &b);
        read(0, row(10, 2), 0, data_pads, 0, 10, 4, &e);
        kick();
        auto erased = std::vector<std::uint8_t>(page_data, 0xFF);
        auto open_page = open;
        open_page.resize(page_data, 0xFF);
        EXPECT_EQ(a, kept) << "capability " << int(c.capability);
        EXPECT_EQ(b, c.kept ? unreported : erased) << "capability " << int(c.capability);
        EXPECT_EQ(e, c.kept ? open_page : erased) << "capability " << int(c.capability);
    }
}

// The host's process may die with the card in it (nothing runs at its
// end): a card with power-cut flush finds what it had accepted on its next
// start, and programs it once.
TEST_F(media_fixture, a_card_with_power_cut_flush_ended_without_warning_keeps_what_it_accepted)
{
    auto done = pattern(page_data, 7), open = pattern(page_data - sector_data, 8);
    test_hooks(card).hold_media_reports_for_test(true);
    program(1, row(12, 0), done);
    program(1, row(12, 1), open, false);
    kick();
    EXPECT_TRUE(records().empty());
    start(card_description_here());  // the old card gone without its power cut
    std::vector<std::uint8_t> a, b;
    read(1, row(12, 0), 0, data_pads, 0, 10, 1, &a);
    read(1, row(12, 1), 0, data_pads, 0, 9, 2, &b);
    kick();
    EXPECT_EQ(a, done);
    EXPECT_EQ(b, open);
    EXPECT_EQ(std::filesystem::file_size(media / "card" / "nand.open"), 0u);  // nothing left open
    start(card_description_here());  // a second start finds nothing more to do
    read(1, row(12, 1), 0, data_pads, 0, 9, 3, &b);
    kick();
    EXPECT_EQ(b, open);
}

// The same through a real process: the card's host is killed with SIGKILL
// after the card took a programmed page (not yet reported) and part of an
// open one. Only a card with power-cut flush has them on its next start.
TEST_F(media_fixture, a_host_killed_with_sigkill_leaves_accepted_pages_only_with_power_cut_flush)
{
    for (std::uint8_t capability : {0, 2}) {
        card_description d = card_description_here();
        d.power_cut_capability = capability;
        d.media_folder += "-killed" + std::to_string(capability);
        start(d);
        auto done = pattern(page_data, 21), open = pattern(4 * sector_data, 22);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            test_hooks(card).hold_media_reports_for_test(true);
            program(1, row(13, 0), done);
            program(1, row(13, 1), open, false);
            kick();
            char one = 1;
            if (::write(ready[1], &one, 1) != 1)
                ::_exit(3);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char got_one = 0;
        ASSERT_EQ(::read(ready[0], &got_one, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        start(d);
        std::vector<std::uint8_t> a, b;
        read(1, row(13, 0), 0, data_pads, 0, 10, 1, &a);
        read(1, row(13, 1), 0, data_pads, 0, 4, 2, &b);
        kick();
        bool kept = capability != 0;
        EXPECT_EQ(a, kept ? done : std::vector<std::uint8_t>(page_data, 0xFF)) << "capability " << int(capability);
        EXPECT_EQ(b, kept ? open : std::vector<std::uint8_t>(4 * sector_data, 0xFF))
            << "capability " << int(capability);
    }
}

TEST_F(media_fixture, held_reports_come_out_in_order_once_released)
{
    test_hooks(card).hold_media_reports_for_test(true);
    auto data = pattern(page_data, 5);
    program(1, row(11, 0), data);
    std::vector<std::uint8_t> got;
    read(1, row(11, 0), 0, data_pads, 0, 1, 6, &got);
    kick();
    EXPECT_TRUE(records().empty());
    test_hooks(card).hold_media_reports_for_test(false);
    EXPECT_EQ(kinds(), (std::vector<unsigned>{0x50, 0x5B}));
    start(card_description_here());
    read(1, row(11, 0), 0, data_pads, 0, 10, 1, &got);
    kick();
    EXPECT_EQ(got, data);
}

// ---- description ----

TEST(media_description, media_keys_and_their_errors)
{
    auto d = parse_card_description(R"({"nand_page_bits": 8, "nand_page_bytes": 8192, "nand_spare_bytes": 448,
        "bad_pads": [[1, 3]], "unreadable_pads": [[0, 0], [2, 7]], "stuck_requests": 2, "media_folder": "/x",
        "programs_unreported": true, "power_cut_capability": 1})");
    EXPECT_EQ(d.nand_page_bits, 8u);
    EXPECT_EQ(d.nand_page_bytes, 8192u);
    EXPECT_EQ(d.nand_spare_bytes, 448u);
    EXPECT_EQ(d.bad_pads, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 3}}));
    EXPECT_EQ(d.unreadable_pads.size(), 2u);
    EXPECT_EQ(d.stuck_requests, 2u);
    EXPECT_EQ(d.media_folder, "/x");
    EXPECT_TRUE(d.programs_unreported);
    EXPECT_EQ(d.power_cut_capability, 1);
    for (const char* bad : {R"({"bad_pads": [1, 3]})", R"({"bad_pads": [[1]]})", R"({"bad_pads": [[0, 32]]})",
                            R"({"unreadable_pads": {"0": 1}})", R"({"nand_page_bits": 13})", R"({"power_cut_capability": 3})"})
        EXPECT_THROW(parse_card_description(bad), std::runtime_error) << bad;
}

}  // namespace
}  // namespace qvo::card::test
