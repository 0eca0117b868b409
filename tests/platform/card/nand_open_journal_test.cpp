// The journal of a card's open pages: what a restart finds still open, a
// record cut short by the power cut, and the rewrite that keeps it small.
#include "platform/card/nand_open_journal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace qvo::card::test {
namespace {

nand_open_journal::setup words_of(std::uint32_t first)
{
    nand_open_journal::setup w{};
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = first + static_cast<std::uint32_t>(i);
    return w;
}

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(seed + i * 13);
    return out;
}

struct journal_fixture : ::testing::Test {
    std::filesystem::path file() const { return folder.path() / "media" / "nand.open"; }
    qvo::test::temp_dir folder{"qvo-journal"};
    std::filesystem::path media = folder.path() / "media";
};

TEST_F(journal_fixture, a_restart_finds_the_pages_still_open_with_all_their_data)
{
    auto a1 = bytes(100, 1), a2 = bytes(50, 2), b = bytes(70, 3), stray = bytes(9, 4);
    {
        nand_open_journal j(media);
        ASSERT_EQ(j.opened(1, words_of(10)), 0);
        ASSERT_EQ(j.accepted(1, a1.data(), a1.size()), 0);
        ASSERT_EQ(j.opened(2, words_of(20)), 0);
        ASSERT_EQ(j.accepted(2, b.data(), b.size()), 0);
        ASSERT_EQ(j.accepted(1, a2.data(), a2.size()), 0);
        ASSERT_EQ(j.accepted(9, stray.data(), stray.size()), 0);  // no set-up: ignored
        ASSERT_EQ(j.opened(3, words_of(30)), 0);
        ASSERT_EQ(j.programmed(3), 0);
    }
    nand_open_journal again(media);
    auto left = again.pages_left_open();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, 1u);
    EXPECT_EQ(left[0].words, words_of(10));
    auto a = a1;
    a.insert(a.end(), a2.begin(), a2.end());
    EXPECT_EQ(left[0].data, a);
    EXPECT_EQ(left[1].id, 2u);
    EXPECT_EQ(left[1].data, b);

    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(journal_fixture, a_record_cut_short_is_ignored_and_what_came_before_kept)
{
    auto data = bytes(40, 5), cut = bytes(400, 6);
    {
        nand_open_journal j(media);
        j.opened(1, words_of(1));
        j.accepted(1, data.data(), data.size());
        j.accepted(1, cut.data(), cut.size());
    }
    std::filesystem::resize_file(file(), std::filesystem::file_size(file()) - 100);
    nand_open_journal again(media);
    auto left = again.pages_left_open();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].data, data);
}

TEST_F(journal_fixture, a_rewrite_keeps_only_the_open_pages_and_later_records_follow_it)
{
    nand_open_journal j(media);
    auto big = bytes(4096, 7), kept = bytes(300, 8), later = bytes(20, 9);
    j.opened(1, words_of(1));
    j.accepted(1, big.data(), big.size());
    j.opened(2, words_of(2));
    j.accepted(2, kept.data(), kept.size());
    j.programmed(1);
    EXPECT_EQ(j.size(), std::filesystem::file_size(file()));
    ASSERT_EQ(j.rewrite({{2, words_of(2), kept}}), 0);
    EXPECT_EQ(j.size(), std::filesystem::file_size(file()));
    EXPECT_LT(j.size(), 1024u);
    EXPECT_FALSE(std::filesystem::exists(media / "nand.open.new"));
    j.accepted(2, later.data(), later.size());

    nand_open_journal again(media);
    auto left = again.pages_left_open();
    ASSERT_EQ(left.size(), 1u);
    auto want = kept;
    want.insert(want.end(), later.begin(), later.end());
    EXPECT_EQ(left[0].data, want);

    ASSERT_EQ(j.clear(), 0);
    EXPECT_EQ(std::filesystem::file_size(file()), 0u);
    EXPECT_TRUE(again.pages_left_open().empty());
}

// A journal says whose it is at the head of every file it writes: after a
// clear and after a rewrite too; a file from before that names no card.
TEST_F(journal_fixture, every_file_names_its_card_first)
{
    const std::vector<std::uint8_t> card = {1, 2, 3, 4, 'S', 'N'};
    auto data = bytes(30, 1);
    std::vector<std::uint8_t> named;
    {
        nand_open_journal j(media, card);
        j.opened(1, words_of(1));
        j.accepted(1, data.data(), data.size());
        EXPECT_EQ(nand_open_journal(media).pages_left_open(&named).size(), 1u);
        EXPECT_EQ(named, card);

        ASSERT_EQ(j.clear(), 0);
        j.opened(2, words_of(2));
        EXPECT_EQ(nand_open_journal(media).pages_left_open(&named).size(), 1u);
        EXPECT_EQ(named, card);

        ASSERT_EQ(j.rewrite({{2, words_of(2), data}}), 0);
        EXPECT_EQ(j.size(), std::filesystem::file_size(file()));
        auto left = nand_open_journal(media).pages_left_open(&named);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].data, data);
        EXPECT_EQ(named, card);

        // Kept aside, the file is out of the way and the journal starts anew.
        ASSERT_EQ(j.set_aside(), 0);
        EXPECT_TRUE(std::filesystem::exists(media / "nand.open.refused"));
        j.opened(3, words_of(3));
        auto fresh = nand_open_journal(media).pages_left_open(&named);
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(fresh[0].id, 3u);
    }
    std::filesystem::remove(file());
    {
        nand_open_journal unnamed(media);
        unnamed.opened(1, words_of(1));
    }
    EXPECT_EQ(nand_open_journal(media).pages_left_open(&named).size(), 1u);
    EXPECT_TRUE(named.empty());
}

}  // namespace
}  // namespace qvo::card::test
