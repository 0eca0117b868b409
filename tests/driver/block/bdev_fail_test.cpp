// Device failure, read-only reasons and the block device's information
// nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdev_card_fixture.h"
#include "driver/block/bdev_fail.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/port/kinfo.h"

namespace qvo::driver::test {
namespace {

TEST(failure_reasons, every_code_has_its_name_and_others_are_unknown) {
    const std::vector<std::string> names = {
        "none",        "user request",     "no blocks",      "out of memory",
        "failed die",  "failed blocks",    "power adapter",  "assert",
        "power limit", "hardware failure", "excess failures"};
    for (std::uint32_t code = 0; code < names.size(); ++code)
        EXPECT_EQ(failure_reason_name(code), names[code]) << code;
    EXPECT_STREQ(failure_reason_name(11), "unknown");
    EXPECT_STREQ(failure_reason_name(0xFFFFFFFF), "unknown");
}

struct bdev_fail_card : bdev_card {
    void SetUp() override {
        bdev_card::SetUp();
        // The card's information directory, as the card device makes it.
        card_dir = kinfo_node_alloc(kinfo_dir, "zdv0");
        ASSERT_NE(card_dir, nullptr);
        nd()->pipeline->kinfo_dir = card_dir;
        ASSERT_EQ(format(512, 1000000), 0);
        ASSERT_EQ(attach(), 0);
    }
    void TearDown() override {
        bdev_card::TearDown();
        nd()->pipeline->kinfo_dir = nullptr;
        kinfo_destroy_node(&card_dir);
    }
    kinfo_node* card_dir = nullptr;
    int warnings() {
        int n = 0;
        for (const auto& r : qvo::kernel::trace_capture_for_test())
            n += r.text.find("WARNING: Entering read-only mode.") != std::string::npos;
        return n;
    }
    // The text a node prints.
    std::string node_text(const char* path) {
        kinfo_node* node = kinfo_find(nd()->pipeline->kinfo_dir.load(), path);
        if (!node || !node->print) return "<no node " + std::string(path) + ">";
        std::vector<char> text(8192, 0);
        kinfo_buffer out;
        out.base = text.data();
        out.size = text.size();
        node->print(node->user, kinfo_read_code, &out);
        return std::string(text.data(), out.used);
    }
};

TEST_F(bdev_fail_card, entering_read_only_twice_warns_once_and_keeps_the_first_reason) {
    qvo::kernel::trace_capture_clear_for_test();
    dev_enter_read_only(inst(), BDEV_FAIL_NO_BLOCKS, 0);
    dev_enter_read_only(inst(), BDEV_FAIL_FAILED_BLOCKS, 0);
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(inst()->read_only_mode, 2u);
    EXPECT_EQ(inst()->read_only_reason, static_cast<std::uint32_t>(BDEV_FAIL_NO_BLOCKS));
    EXPECT_EQ(write(0, pattern(0, 1, 1)), -30) << "a read-only device refuses writes";
}

TEST_F(bdev_fail_card, a_failed_device_refuses_writes_and_names_its_reason) {
    ASSERT_EQ(write(0, pattern(0, 1, 1)), 0);
    EXPECT_EQ(dev_fail(inst(), failure_reason_name(BDEV_FAIL_ASSERT)), 0);
    EXPECT_TRUE(logged("Failing device (assert)."));
    EXPECT_EQ(kqvo_state_get(&inst()->state), QVO_DEV_UNRECOVERABLE_ERROR);
    EXPECT_EQ(log_state_get(&inst()->log), QVO_LOG_UNRECOVERABLE_ERROR);
    EXPECT_NE(write(0, pattern(0, 1, 2)), 0);
}

TEST_F(bdev_fail_card, a_read_only_request_before_the_device_runs_changes_nothing) {
    kqvo_state_set(&inst()->state, QVO_DEV_STARTING);
    dev_enter_read_only(inst(), BDEV_FAIL_NO_BLOCKS, 0);
    EXPECT_EQ(inst()->read_only_mode, 0u);
    EXPECT_EQ(kqvo_state_get(&inst()->state), QVO_DEV_STARTING);
    // Past starting but not running: the device fails instead.
    kqvo_state_set(&inst()->state, QVO_DEV_ATTACHING);
    dev_enter_read_only(inst(), BDEV_FAIL_POWER_LIMIT, 0);
    EXPECT_TRUE(logged("Failing device (power limit)."));
    EXPECT_EQ(kqvo_state_get(&inst()->state), QVO_DEV_UNRECOVERABLE_ERROR);
}

TEST_F(bdev_fail_card, the_nodes_show_the_log_and_the_request_statistics) {
    ASSERT_EQ(write(0, pattern(0, 8, 1)), 0);
    EXPECT_EQ(node_text("block.data.stats_static"), "520 512 8\n");
    EXPECT_EQ(node_text("block.data.used_lebs"), std::to_string(inst()->log.used_blocks) + "\n");
    EXPECT_EQ(node_text("block.data.stats").rfind("0.1 ", 0), 0u) << node_text("block.data.stats");
    const std::string disk = std::string("block.bdev.") + inst()->disk->name;
    const std::string first = node_text((disk + ".interval_request_stats").c_str());
    EXPECT_NE(first.rfind("0 0 0 0   0 0 0 0\n", 0), 0u) << "the write shows: " << first;
    const std::string second = node_text((disk + ".interval_request_stats").c_str());
    EXPECT_EQ(second.rfind("0 0 0 0   0 0 0 0\n", 0), 0u) << "nothing since: " << second;
    EXPECT_NE(second.find("per_cpu_writes: "), std::string::npos);
    ASSERT_NE(kinfo_find(nd()->pipeline->kinfo_dir.load(), "block.data.scanner.active-eb"),
              nullptr);
    // Detach removes them.
    ASSERT_EQ(bdev_detach(nd(), 0), 0);
    EXPECT_EQ(kinfo_find(nd()->pipeline->kinfo_dir.load(), "block"), nullptr);
}

}  // namespace
}  // namespace qvo::driver::test
