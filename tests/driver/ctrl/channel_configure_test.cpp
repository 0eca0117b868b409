// Channel configuration on a simulated card brought up by the driver, with
// a pipeline whose steps all succeed: the geometry a healthy card ends with,
// each configuration failure to its minimal-mode reason and message, the
// one-shot dump, and the per-bank completion count the waits rely on.
#include "driver/ctrl/channel_configure.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ctrl_fixture.h"
#include "driver/ctrl/bank_cmd.h"
#include "driver/support/pipeline_ops_swap.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

int succeed(nand_dev*) {
    return 0;
}

struct configured_card : card_under_test {
    void SetUp() override {
        pipeline_hooks& ok = ops.ops.bring_up;
        ok.nand_queues_init = succeed;
        ok.nand_requests_init = succeed;
        ok.nand_dev_eb_init = succeed;
        ok.requests_pending = succeed;
        ok.submit_close = succeed;
        ok.flush_wait = succeed;
        ok.engine_reset = succeed;
        ops.install();
        channel_config_dump_reset_for_test();
    }
    void TearDown() override { ops.restore(); }

    std::uint32_t reg(std::uint32_t offset) { return test_hooks(card).register_for_test(offset); }

    pipeline_ops_swap ops;
};

TEST_F(configured_card, a_healthy_card_configures_its_whole_channel) {
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(pd()->minimal_mode_flags & 1, 0u);
    const nand_dev& n = *nd();
    const channel_config& c = n.config;
    // 24 pads reported over 23 data pads: one parity pad.
    EXPECT_EQ(n.total_pads, 24u);
    EXPECT_EQ(n.data_pads, 23u);
    EXPECT_EQ(c.min_good_pads, 13u);  // max(23 x 55 / 100 + 1, 24 / 2 + 1)
    EXPECT_EQ(n.min_good_data_pads, 12u);
    EXPECT_EQ(n.banks, 8u);
    EXPECT_EQ(n.banks_per_channel, 8u);
    EXPECT_EQ(c.log2_banks, 3u);
    EXPECT_EQ(n.planes, 1u);  // the buffer is too shallow for two planes
    EXPECT_EQ(n.pages_per_block, 512u);
    EXPECT_EQ(c.pages_per_stripe, 512u * 8);
    EXPECT_EQ(c.blocks_in_range, 2048u);
    EXPECT_EQ(c.block_range_base, 0u);
    EXPECT_EQ(n.page_size, 16384u);
    EXPECT_EQ(c.pages_4k_per_page, 4u);
    const std::uint8_t identity[8] = {0x2C, 0x84, 0x64, 0x3C, 0xA5, 0, 0, 0};
    EXPECT_EQ(std::memcmp(n.nand_identity, identity, 8), 0);
    EXPECT_GT(n.page_data_bytes, 0u);
    EXPECT_EQ(n.page_data_bytes % n.codeword_data_bytes, 0u);
    EXPECT_EQ(c.stripe_bytes, static_cast<std::uint64_t>(c.pages_per_stripe) * n.page_data_bytes);
    EXPECT_EQ(n.channel_flags.load() & channel_flag_configuring, 0u);
    // What the controller was told.
    EXPECT_EQ(reg(0x25D0), 0xFFu);
    EXPECT_EQ(reg(0x203C), 24u);
    EXPECT_EQ(reg(0x2038), 3u);  // 24 pads in groups of 8
    EXPECT_EQ(reg(0x1118), 1u);  // the counters snapshotted and restarted
    EXPECT_NE(reg(0x1398), 0u);
    EXPECT_TRUE(logged("Powercut flush: Supported and Enabled."));
    EXPECT_TRUE(logged("Microcoded loaded (0)."));
    EXPECT_FALSE(logged("Physical bank"));
    // The encoders got the geometry, and their issue counts start in step
    // with the banks' completion counts.
    const nand_cmd_geometry& g = n.cmd.geo;
    EXPECT_EQ(g.banks, 8u);
    EXPECT_EQ(g.banks_log2, 3u);
    EXPECT_EQ(g.total_pads, 24u);
    EXPECT_EQ(g.pages_per_stripe, c.pages_per_stripe);
    EXPECT_EQ(g.codeword_bytes, n.codeword_bytes);
    EXPECT_EQ(g.page_bits, 9u);
    for (unsigned bank = 0; bank < 8; ++bank) {
        EXPECT_EQ(n.cmd.queue.issue_count[bank], 0u) << bank;
        EXPECT_EQ(c.bank_done[bank].load(), 0u) << bank;
    }
    EXPECT_EQ(n.cmd.queue.credits[0], 0x20000);
}

// The bank engine's set-up, in order: the reset values, the pads per bank,
// the engine variant's commands, the identity (bank 0), the bank
// configuration (bank 0) and the equalization command.
TEST_F(configured_card, the_bank_engine_is_set_up_word_by_word) {
    ASSERT_EQ(configure(), 0);
    using words = std::vector<std::vector<std::uint32_t>>;
    // 8 banks | 8 per channel << 8 | 1 << 16 | mode 1 << 25 | (11 + 9 row and page bits) << 27
    const std::uint32_t bank_config = 8u | 8u << 8 | 1u << 16 | 1u << 25 | 20u << 27;
    EXPECT_EQ(test_hooks(card).bank_writes_for_test(0), (words{{25, 0xFF000000},
                                                    {2, 24},
                                                    {0, 5},
                                                    {1, 5},
                                                    {23, 0x3C64842C, 0x000000A5},
                                                    {3, bank_config},
                                                    {12}}));
    EXPECT_EQ(test_hooks(card).bank_writes_for_test(7),
              (words{{25, 0xFF000000}, {2, 24}, {0, 5}, {1, 5}, {12}}));
}

// A channel restart configures the running card again: same answer, same
// geometry, counts back in step.
TEST_F(configured_card, a_configured_card_configures_again_the_same_way) {
    ASSERT_EQ(configure(), 0);
    const std::uint32_t pages = nd()->config.pages_per_stripe;
    const std::uint32_t data = nd()->page_data_bytes;
    EXPECT_EQ(channel_configure(nd()), 0);
    EXPECT_EQ(nd()->config.pages_per_stripe, pages);
    EXPECT_EQ(nd()->page_data_bytes, data);
    EXPECT_EQ(nd()->total_pads, 24u);
    EXPECT_EQ(nd()->config.bank_done[0].load(), 0u);
    EXPECT_EQ(nd()->cmd.queue.issue_count[0], 0u);
}

// Without a bank engine the banks are reset through the command queue and
// identified on the hand-driven NAND bus; the reset's time-out register is
// given back afterwards.
TEST_F(configured_card, a_controller_without_a_bank_engine_identifies_its_pads_on_the_bus) {
    make_card();
    card->write32(0, 0x8000 + 0x1238, test_hooks(card).register_for_test(0x1238) & ~(1u << 3));
    card->write32(0, 0x8000 + 0x2594, 0x1234);
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(pd()->minimal_mode_flags & 1, 0u) << std::hex << pd()->minimal_mode_flags;
    EXPECT_FALSE(nd()->bank_engine);
    EXPECT_FALSE(logged("Microcoded loaded"));
    EXPECT_EQ(nd()->total_pads, 24u);
    EXPECT_EQ(nd()->banks, 8u);
    EXPECT_EQ(nd()->nand_identity[4], 0xA5);
    EXPECT_EQ(reg(0x2280), 0u);           // manual mode left off
    EXPECT_NE(reg(0x25D4) & 0x2400, 0u);  // the configuration word went to the controller
}

// A buffer deep enough for two planes of every pad: two-plane mode, half
// the blocks per unit, and the page's codewords over both planes.
TEST_F(configured_card, a_deep_buffer_runs_two_planes) {
    qvo::card::card_description d;
    d.buffer_depth = 24 * 35200;  // exactly enough
    make_card(d);
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(pd()->minimal_mode_flags & 1, 0u) << std::hex << pd()->minimal_mode_flags;
    EXPECT_EQ(nd()->planes, 2u);
    EXPECT_TRUE(nd()->config.two_plane_active);
    EXPECT_EQ(nd()->config.blocks_in_range, 1024u);
    EXPECT_EQ(nd()->cmd.geo.planes, 2u);
    EXPECT_EQ(nd()->config.eq_words[0] & 0xFFFFFF, 0x301EFu & ~(1u << 17));

    // One byte less and the card runs one plane; asked for two, it fails.
    ctrl_release(ctrl);
    ctrl = nullptr;
    d.buffer_depth -= 1;
    d.two_plane_request = 1;
    make_card(d);
    ASSERT_EQ(configure(), 0);
    EXPECT_TRUE(logged("Failed to enable two plane mode"));
    EXPECT_TRUE(logged("MINIMAL MODE DRIVER: dual plane mode failed."));
}

// Two dies behind each chip select fold into the row address.
TEST_F(configured_card, two_dies_per_target_fold_into_the_row_address) {
    qvo::card::card_description d;
    d.dies_per_target = 2;
    make_card(d);
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(pd()->minimal_mode_flags & 1, 0u) << std::hex << pd()->minimal_mode_flags;
    EXPECT_EQ(nd()->config.die_address_step, 1u << (11 + 9));
    EXPECT_EQ(nd()->config.row_bits, 12u);
    EXPECT_EQ(nd()->config.blocks_in_range, 4096u);
    EXPECT_EQ(nd()->banks, 8u);
}

struct failure_case {
    const char* fault;
    std::uint32_t reason;  // minimal-mode flag bits
    const char* message;
    bool dumps;
};

class configuration_failure : public configured_card,
                              public ::testing::WithParamInterface<failure_case> {};

TEST_P(configuration_failure, lands_on_its_reason_and_message) {
    const failure_case& f = GetParam();
    make_card_with(f.fault);
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(pd()->minimal_mode_flags & f.reason, f.reason)
        << std::hex << pd()->minimal_mode_flags;
    EXPECT_TRUE(logged(f.message)) << f.message;
    // The one-shot dump was taken here exactly when the step dumps: a second
    // failing card then finds it in progress.
    ctrl_release(ctrl);
    ctrl = nullptr;
    make_card_with(f.fault);
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(logged("Ignoring subsequent CSR dump - already in progress."), f.dumps);
}

INSTANTIATE_TEST_SUITE_P(
    faults, configuration_failure,
    ::testing::Values(
        failure_case{
            "power_good_lost", 0x1001,
            "Power Good signal invalid : PG=0x00000000 PGR1=0x00000000 PBAD_NOFLUSH=0x00000000",
            false},
        failure_case{"nand_clock_unlocked", 0x1001, "Nand DCM not locked (0)...exiting", false},
        failure_case{"fpga_supply_low", 0x1001, "Invalid FPGA core voltage: 914mV", false},
        failure_case{"pad_geometry", 0x2001, "unsupported pad geometry (parity_width=2)", false},
        failure_case{"no_banks", 0x1001, "Failed to successfully initialize any banks", true},
        failure_case{"bank_gap", 0x1001, "Not all banks initialized", true},
        failure_case{"write_protected", 0x1001, "Some pads are write protected:", true},
        failure_case{"nand_id_mismatch", 0x1001,
                     "Nand ID bytes specified in the MID don't match hardware NAND ID bytes! "
                     "Entering minimal mode!",
                     true},
        failure_case{"two_plane_refused", 0x5, "Failed to enable two plane mode", false},
        failure_case{"mid_banks_mismatch", 0x1001,
                     "Manufacturing configuration data invalid. Please contact Customer Support.",
                     true},
        failure_case{"banks_not_power_of_two", 0x2001,
                     "Number of banks 6 is not an even power of 2", true},
        failure_case{"block_range_short", 0x2001, "Block range num 9 less than minimum (10)", true},
        failure_case{"block_range_past_end", 0x2001,
                     "block range base greater than last available block (61440 > 2048)", true}),
    [](const ::testing::TestParamInfo<failure_case>& p) { return std::string(p.param.fault); });

TEST_F(configured_card, the_failures_name_what_they_found) {
    make_card_with("bank_gap");
    ASSERT_EQ(configure(), 0);
    EXPECT_FALSE(logged("General channel initialization failure"));
    EXPECT_TRUE(logged("MINIMAL MODE DRIVER: hardware failure."));
    ctrl_release(ctrl);
    ctrl = nullptr;

    make_card_with("write_protected");
    ASSERT_EQ(configure(), 0);
    for (int pad = 0; pad < 5; ++pad)
        EXPECT_TRUE(logged("  pad " + std::to_string(pad) + " is write protected")) << pad;
    EXPECT_FALSE(logged("  pad 5 is write protected"));
    ctrl_release(ctrl);
    ctrl = nullptr;

    make_card_with("banks_not_power_of_two");
    ASSERT_EQ(configure(), 0);
    EXPECT_TRUE(logged("Limiting to 6 banks"));
    EXPECT_TRUE(logged("General channel initialization failure. error code:-22"));
}

// The waits compare the bank's reported count with the issues counted; a
// count past the target, also across the report's 20-bit wrap, is reached.
TEST_F(configured_card, bank_waits_follow_the_reported_count) {
    ASSERT_EQ(configure(), 0);
    nand_dev* n = nd();
    auto report = [&](unsigned bank, std::uint32_t count) {
        ASSERT_EQ(
            test_hooks(card).post_record_for_test(0, {bank_done_kind | bank << 8 | (count & 0xFFFFF) << 12}),
            qvo::card::record_rings::post_result::posted);
    };
    std::uint32_t bank4 = n->config.bank_done[4].load();
    report(3, bank4 + 7);
    EXPECT_EQ(bank_wait_done(n, bank4 + 7, 3), 0);
    EXPECT_EQ(bank_wait_done(n, bank4 + 6, 3), 0);
    EXPECT_EQ(bank_wait_done(n, bank4 + 8, 3), -1);
    EXPECT_EQ(bank_wait_done(n, bank4 + 1, 4), -1) << "another bank's report does not count";
    report(3, 0x00002);  // 0x100002 in 20 bits
    EXPECT_EQ(bank_wait_done(n, 0x100001, 3), 0);
    EXPECT_EQ(bank_wait_done(n, 0x100003, 3), -1);
}

// A set-up write to a bank that never answers stops at that bank.
TEST_F(configured_card, a_feature_write_stops_at_the_bank_that_does_not_answer) {
    qvo::card::card_description d;
    d.silent_banks = 0x04;
    make_card(d);
    configure();
    const std::uint32_t value = 12;
    EXPECT_EQ(bank_feature_write(nd(), 0x03, 1, &value), 0);
    EXPECT_EQ(bank_feature_write(nd(), 0x0F, 1, &value), 1);
}

}  // namespace
}  // namespace qvo::driver::test
