// The NAND array on its sparse files: addresses it refuses, the one program
// a page takes, and erases giving the space back.
#include "platform/card/nand_array.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "support/temp_dir.h"

namespace qvo::card {
namespace {

struct array_fixture : ::testing::Test {
    array_fixture() : array(folder / "media", geometry()) {}
    static nand_array_geometry geometry()
    {
        nand_array_geometry g;
        g.banks = 2;
        g.pads = 4;
        g.row_bits = 3;
        g.page_bits = 2;
        g.page_bytes = 64 * 1024;
        return g;
    }
    std::uint64_t stored_bytes(const char* name)
    {
        struct stat st {};
        EXPECT_EQ(::stat((folder / "media" / name).c_str(), &st), 0);
        return static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    qvo::test::temp_dir folder{"qvo-array"};
    nand_array array;
};

TEST_F(array_fixture, addresses_outside_the_array_are_refused)
{
    std::vector<std::uint8_t> bytes(16, 0);
    struct address_case {
        unsigned bank, pad;
        std::uint32_t address, offset, length;
    } cases[] = {
        {2, 0, 0, 0, 16},              // no bank 2
        {0, 4, 0, 0, 16},              // no pad 4
        {0, 0, 16u << 2, 0, 16},       // row 16: past the second die
        {0, 0, 0, 64 * 1024 - 8, 16},  // past the page's end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(array.read(c.bank, c.pad, c.address, c.offset, bytes.data(), c.length), -EINVAL) << c.address;
        if (c.offset == 0) {
            EXPECT_EQ(array.program(c.bank, c.pad, c.address, bytes.data(), c.length), -EINVAL) << c.address;
            EXPECT_EQ(array.erase(c.bank, c.pad, c.address), -EINVAL) << c.address;
        }
    }
    std::vector<std::uint8_t> too_long(64 * 1024 + 1, 0);
    EXPECT_EQ(array.program(0, 0, 0, too_long.data(), static_cast<std::uint32_t>(too_long.size())), -EINVAL);
    // The second die's rows are there.
    EXPECT_EQ(array.read(1, 3, 15u << 2 | 3, 0, bytes.data(), 16), 0);
}

TEST_F(array_fixture, a_page_takes_one_program_until_its_row_is_erased)
{
    std::vector<std::uint8_t> first(100, 0x12), second(100, 0x34), got(104);
    ASSERT_EQ(array.program(1, 2, 9u << 2 | 1, first.data(), 100), 0);
    EXPECT_EQ(array.program(1, 2, 9u << 2 | 1, second.data(), 100), -EEXIST);
    ASSERT_EQ(array.read(1, 2, 9u << 2 | 1, 0, got.data(), 104), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + 100), first);
    EXPECT_EQ(got[100], 0xFF);  // the rest of the page stays erased
    // Neighbours are untouched: another pad, another page of the row.
    bool programmed = true;
    ASSERT_EQ(array.programmed(1, 1, 9u << 2 | 1, &programmed), 0);
    EXPECT_FALSE(programmed);
    ASSERT_EQ(array.programmed(1, 2, 9u << 2 | 2, &programmed), 0);
    EXPECT_FALSE(programmed);

    ASSERT_EQ(array.erase(1, 2, 9u << 2 | 3), 0);  // any page of the row names it
    ASSERT_EQ(array.programmed(1, 2, 9u << 2 | 1, &programmed), 0);
    EXPECT_FALSE(programmed);
    EXPECT_EQ(array.program(1, 2, 9u << 2 | 1, second.data(), 100), 0);
}

TEST_F(array_fixture, erasing_gives_the_space_back)
{
    std::vector<std::uint8_t> page(64 * 1024, 0x00);  // stored inverted: every byte written
    for (std::uint32_t p = 0; p < 4; ++p)
        ASSERT_EQ(array.program(0, 1, 5u << 2 | p, page.data(), static_cast<std::uint32_t>(page.size())), 0);
    EXPECT_GE(stored_bytes("nand.img"), 4u * 64 * 1024);
    ASSERT_EQ(array.erase(0, 1, 5u << 2), 0);
    EXPECT_LT(stored_bytes("nand.img"), 64u * 1024);
    std::vector<std::uint8_t> got(8);
    ASSERT_EQ(array.read(0, 1, 5u << 2 | 2, 0, got.data(), 8), 0);
    EXPECT_EQ(got, std::vector<std::uint8_t>(8, 0xFF));
}

TEST(nand_array_files, a_folder_that_cannot_be_made_fails_every_access)
{
    qvo::test::temp_dir folder{"qvo-array"};
    std::ofstream(folder / "plain") << "x";
    nand_array array(folder / "plain" / "media", {});
    std::uint8_t byte = 0;
    EXPECT_LT(array.read(0, 0, 0, 0, &byte, 1), 0);
    EXPECT_LT(array.program(0, 0, 0, &byte, 1), 0);
    EXPECT_LT(array.erase(0, 0, 0), 0);
}

}  // namespace
}  // namespace qvo::card
