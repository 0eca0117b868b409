#include "driver/ctrl/smp_pbw.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "driver/ctrl/smp_discover.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

TEST(pbw_life_left, percent_of_the_rating_left_rounded_to_the_nearest)
{
    struct row {
        std::uint64_t written, endurance_tb;
        std::uint8_t life;
    };
    const row rows[] = {
        {0, 0, 0},                                  // no rating: 0
        {0, 22000, 100},
        {11000ull * 1000000000000ull, 22000, 50},
        {5000000000ull, 1, 99},                     // 0.5 % used rounds up
        {4900000000ull, 1, 100},                    // 0.49 % rounds down
        {1000000000000ull, 1, 0},                   // all used
        {2000000000000ull, 1, 0},                   // more than rated
        // 5 x 10^17 bytes x 100 does not fit 64 bits.
        {500000000000000000ull, 1000000, 50},
    };
    for (const auto& r : rows)
        EXPECT_EQ(pbw_life_left(r.written, r.endurance_tb), r.life) << r.written << " of " << r.endurance_tb;
}

struct pbw : card_under_test {
    void SetUp() override
    {
        make_card();
        nd.regs = regs;
        ASSERT_EQ(pmp_init(&nd.link, &nd.regs, nd.pmp_mutex), 0);
        smp_discover(&nd);
        pd.card_number = 0x103;
        nd.pipeline = &pd;
        nd.mid.rated_endurance = 22000;
    }
    qvo::card::pmp_node* adapter() { return test_hooks(card).pmp_node_for_test({1}); }
    nand_dev nd;
    pipeline_dev pd;
};

TEST_F(pbw, a_changed_total_goes_to_the_adapter_once)
{
    std::uint64_t sent = 0;
    pbw_poll(&nd, &sent);
    EXPECT_EQ(adapter()->keys.count(43), 0u) << "nothing written yet: nothing to report";

    nd.physical_bytes_written = 0x0102030405060708ull;
    pbw_poll(&nd, &sent);
    const qvo::card::bytes expected = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                       pbw_life_left(0x0102030405060708ull, 22000), 0x03};
    EXPECT_EQ(adapter()->keys[43], expected);
    EXPECT_EQ(sent, 0x0102030405060708ull);

    unsigned writes = adapter()->writes;
    pbw_poll(&nd, &sent);
    EXPECT_EQ(adapter()->writes, writes);
}

TEST_F(pbw, a_node_that_takes_no_report_gets_none)
{
    nd.device_info[1][5] &= static_cast<std::uint8_t>(~0x08);  // capability bit 19
    nd.physical_bytes_written = 4096;
    std::uint64_t sent = 0;
    pbw_poll(&nd, &sent);
    EXPECT_EQ(adapter()->keys.count(43), 0u);
}

}  // namespace
}  // namespace qvo::driver::test
