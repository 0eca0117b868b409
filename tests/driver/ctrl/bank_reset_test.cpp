// What channel configuration concludes from a bank reset: a record filled
// the way the reset fills it, evaluated and judged.
#include "driver/ctrl/bank_reset.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ctrl_fixture.h"

namespace qvo::driver::test {
namespace {

constexpr std::uint8_t id[5] = {0x2C, 0x84, 0x64, 0x3C, 0xA5};
constexpr std::uint32_t all_pads = (1u << 24) - 1;

struct bank_reset : card_under_test {
    void SetUp() override
    {
        nd.total_pads = 24;
        nd.data_pads = 23;
        std::memcpy(nd.mid.nand_id, id, sizeof id);
        nd.mid.nand_id_length = 5;
        record.mid_banks = 4;
        record.mid_pads = 24;
        for (unsigned b = 0; b < 4; ++b)
            answer(b, all_pads);
    }
    // Bank `bank` answers on the pads of `pads` with the identity, ready;
    // the others read all ones.
    void answer(unsigned bank, std::uint32_t pads, const std::uint8_t (&identity)[8] = {0x2C, 0x84, 0x64, 0x3C, 0xA5})
    {
        bank_reset_entry& e = record.banks[bank];
        for (unsigned p = 0; p < 32; ++p) {
            bool on = pads & (1u << p);
            for (unsigned r = 0; r < 8; ++r)
                e.identity[r][p] = on ? identity[r] : 0xFF;
            e.status[p] = on ? 0xE0 : 0xFF;
        }
    }
    int judge()
    {
        pad_id_compare(&nd, &record, record.mid_banks);
        bank_reset_evaluate(&nd, &record);
        return bank_reset_conclude(&nd, &record);
    }
    nand_dev nd;
    bank_reset_record record;
};

TEST_F(bank_reset, healthy_banks_give_their_identity_and_counts)
{
    ASSERT_EQ(judge(), 0);
    EXPECT_EQ(record.banks_found, 4u);
    EXPECT_EQ(record.pads_found, 24u);
    EXPECT_EQ(record.banks_good, 0xFu);
    EXPECT_EQ(record.banks[2].canonical_pad, 0);
    EXPECT_EQ(record.banks[2].canonical_mask, all_pads);
    EXPECT_EQ(std::memcmp(nd.nand_identity, id, sizeof id), 0);
    EXPECT_EQ(nd.total_pads, 24u);
}

TEST_F(bank_reset, fewer_pads_found_cut_the_channel_to_them)
{
    for (unsigned b = 0; b < 4; ++b)
        answer(b, (1u << 20) - 1);
    ASSERT_EQ(judge(), 0);
    EXPECT_EQ(nd.total_pads, 20u);
    EXPECT_EQ(nd.data_pads, 19u);
}

TEST_F(bank_reset, a_pad_with_another_identity_is_bad)
{
    record.banks[1].identity[4][5] = 0xA6;  // the fifth byte differs
    record.banks[1].identity[0][6] = 0x98;  // the first byte differs
    record.banks[1].identity[5][8] = 0x55;  // beyond the compared rows: still good
    judge();
    EXPECT_FALSE(record.banks[1].good & (1u << 5));
    EXPECT_FALSE(record.banks[1].good & (1u << 6));
    EXPECT_TRUE(record.banks[1].good & (1u << 7));
    EXPECT_TRUE(record.banks[1].good & (1u << 8));
    EXPECT_TRUE(record.banks[0].good & (1u << 5));  // other banks untouched
}

TEST_F(bank_reset, what_the_channel_cannot_run_on)
{
    const struct {
        const char* name;
        void (*change)(bank_reset&);
        const char* message;
    } cases[] = {
        {"no bank answers", [](bank_reset& f) { for (unsigned b = 0; b < 4; ++b) f.answer(b, 0); },
         "Failed to successfully initialize any banks"},
        {"a gap between banks", [](bank_reset& f) { f.answer(1, 0); }, "Not all banks initialized"},
        {"canonical pads write-protected",
         [](bank_reset& f) {
             f.record.banks[0].status[3] = 0x40;
             f.record.banks[2].status[7] = 0x60;
         },
         "Some pads are write protected:"},
        {"too few pads agree on bank 0", [](bank_reset& f) { f.answer(0, 0xF); },
         "could not find canonical value across 24 pads"},
    };
    for (const auto& c : cases) {
        SetUp();
        std::memset(nd.bad_pads, 0, sizeof nd.bad_pads);
        record = bank_reset_record{};
        record.mid_banks = 4;
        record.mid_pads = 24;
        for (unsigned b = 0; b < 4; ++b)
            answer(b, all_pads);
        qvo::kernel::trace_capture_clear_for_test();
        c.change(*this);
        EXPECT_EQ(judge(), -4096) << c.name;
        EXPECT_TRUE(logged(c.message)) << c.name;
    }
}

TEST_F(bank_reset, an_absent_bank_is_named_unless_its_reset_timed_out)
{
    answer(3, 0);
    record.banks_timed_out = 1u << 3;
    answer(2, 0);
    judge();
    EXPECT_TRUE(logged("Physical bank 2 absent: reset failed."));
    EXPECT_FALSE(logged("Physical bank 3 absent"));
}

TEST_F(bank_reset, an_identity_longer_than_the_compared_bytes_must_match_too)
{
    nd.mid.nand_id[5] = 0x11;
    nd.mid.nand_id_length = 6;
    EXPECT_EQ(judge(), -4096);  // the pads agree on rows 0-4 but report 0x00 in row 5
    EXPECT_TRUE(logged("Nand ID bytes specified in the MID don't match hardware NAND ID bytes!"));
}

}  // namespace
}  // namespace qvo::driver::test
