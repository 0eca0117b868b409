// The command-queue doorbell over a recording register window.
#include "driver/bdev/queue_credit.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "driver/bdev/nand_issue.h"
#include "driver/ctrl/bank_cmd.h"
#include "driver/ctrl/ctrl_reset.h"

namespace qvo::driver::test {
namespace {

struct queue_doorbell : ::testing::Test {
    queue_doorbell() {
        nd.regs.context = &writes;
        nd.regs.read32 = [](void*, std::uint64_t) { return 0u; };
        nd.regs.write32 = [](void* c, std::uint64_t off, std::uint32_t v) {
            static_cast<std::vector<std::pair<std::uint64_t, std::uint32_t>>*>(c)->emplace_back(off,
                                                                                                v);
        };
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> writes;
    nand_dev nd;
    nand_issue issue;
};

constexpr std::uint64_t producer_register = ctrl_register_block + cmd_queue_producer;

TEST_F(queue_doorbell, new_entries_are_announced_once_in_bytes) {
    ctrl_queue_credit_reset(&issue, 60);
    nd.command_producer = 70;
    issue.doorbell_pending = 1;
    EXPECT_EQ(ctrl_update_queue_credit(&nd, &issue), 1);
    EXPECT_EQ(issue.last_doorbell_bytes[0], 80u);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], std::make_pair(producer_register, 70u));
    EXPECT_EQ(issue.doorbell_pending.load(), 0);
    EXPECT_EQ(issue.published, 70u);
}

TEST_F(queue_doorbell, a_wrapped_ring_is_counted_to_its_end_then_the_rest_in_one_write) {
    ctrl_queue_credit_reset(&issue, 0x20000 - 4);
    nd.command_producer = 6;
    issue.doorbell_pending = 2;
    EXPECT_EQ(ctrl_update_queue_credit(&nd, &issue), 2);
    EXPECT_EQ(issue.last_doorbell_bytes[0], 32u);
    EXPECT_EQ(issue.last_doorbell_bytes[1], 48u);
    // One write of the end position: the controller runs through the wrap.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], std::make_pair(producer_register, 6u));
    EXPECT_EQ(issue.doorbell_pending.load(), 0);
    EXPECT_EQ(issue.doorbell_writes, 2u);
}

TEST_F(queue_doorbell, nothing_new_writes_nothing) {
    ctrl_queue_credit_reset(&issue, 9);
    nd.command_producer = 9;
    EXPECT_EQ(ctrl_update_queue_credit(&nd, &issue), 0);
    EXPECT_TRUE(writes.empty());
}

TEST_F(queue_doorbell, a_wrap_that_lands_on_entry_zero_writes_once) {
    ctrl_queue_credit_reset(&issue, 0x20000 - 2);
    nd.command_producer = 0;
    EXPECT_EQ(ctrl_update_queue_credit(&nd, &issue), 1);
    EXPECT_EQ(issue.last_doorbell_bytes[0], 16u);
    EXPECT_EQ(writes.at(0).second, 0u);
}

TEST(queue_slots_reset, every_slot_the_controller_has_is_nudged_then_stopped) {
    struct row {
        std::uint32_t version, configuration;
        unsigned slots;
    };
    const row rows[] = {
        {0x05, 0x0300, 1},   // not a multi-queue controller: one slot
        {0x87, 0x0300, 3},   // version 7 (low 7 bits): the configured count
        {0x07, 0x0000, 16},  // a count of 0 means 16
    };
    for (const row& r : rows) {
        struct state {
            std::uint32_t version, configuration;
            std::vector<std::pair<std::uint64_t, std::uint32_t>> writes;
        } st{r.version, r.configuration, {}};
        ctrl_regs regs;
        regs.context = &st;
        regs.read32 = [](void* c, std::uint64_t off) {
            auto* s = static_cast<state*>(c);
            return off == ctrl_register_block + 0x1200 ? s->version : s->configuration;
        };
        regs.write32 = [](void* c, std::uint64_t off, std::uint32_t v) {
            static_cast<state*>(c)->writes.emplace_back(off, v);
        };
        EXPECT_EQ(ctrl_reset_queues(regs), r.slots);
        ASSERT_EQ(st.writes.size(), 2u * r.slots);
        unsigned last = r.slots - 1;
        EXPECT_EQ(st.writes[2 * last], std::make_pair(ctrl_queue_block + 512u * last + 0x64, 1u));
        EXPECT_EQ(st.writes[2 * last + 1], std::make_pair(ctrl_queue_block + 512u * last, 2u));
    }
}

}  // namespace
}  // namespace qvo::driver::test
