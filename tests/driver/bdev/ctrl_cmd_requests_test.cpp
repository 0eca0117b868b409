// Controller commands as pipeline requests: their entries as built, and on
// the card they run through the issue path, finish when the bank reports
// them, and leave the banks' counts in step for what follows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../ctrl/issue_fixture.h"
#include "driver/bdev/ctrl_cmd_requests.h"
#include "driver/bdev/nand_builders.h"
#include "driver/bdev/nand_dispatch.h"
#include "driver/ctrl/channel.h"

namespace qvo::driver::test {
namespace {

struct binary_card : issue_card {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(bring_up());
        ASSERT_EQ(channel_start(nd()), 0);
    }
    struct entry {
        std::uint32_t value, address;
        std::uint8_t byte_wise;
    };
    static std::vector<entry> entries_of(const nand_request* req) {
        std::vector<entry> out;
        const auto* e = static_cast<const std::uint8_t*>(req->params.binary.commands);
        for (std::uint32_t i = 0; i < req->params.binary.command_count; ++i) {
            entry x{};
            std::memcpy(&x.value, e + 12 * i, 4);
            std::memcpy(&x.address, e + 12 * i + 4, 4);
            x.byte_wise = e[12 * i + 8];
            out.push_back(x);
        }
        return out;
    }
};

TEST_F(binary_card, builders_lay_out_their_entries_with_the_tag_slot) {
    nand_request* req = ctrl_bad_pad_mask_request(nd(), 0x00FFFFFF, 3);
    ASSERT_NE(req, nullptr);
    std::vector<entry> e = entries_of(req);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].value, 25u);
    EXPECT_EQ(e[0].address, 0x8000u + 0x9C + 32 * 3);
    EXPECT_EQ(e[1].value, 0x00FFFFFFu);
    EXPECT_EQ(e[2].value, 0xFFFFFFFFu);
    EXPECT_EQ(e[3].value, 3u << 28 | 0x1A);
    EXPECT_EQ(e[3].address, 0x8000u + 0x18C);
    EXPECT_EQ(e[3].byte_wise, 0);
    EXPECT_EQ(req->issue.bin_first, 2);
    // Preparation stamps the tag into the tag slot only.
    ASSERT_EQ(nand_request_dispatch(req), 0);
    e = entries_of(req);
    EXPECT_EQ(e[2].value, req->tag);
    EXPECT_EQ(e[2].address, 0x8000u + 0x9C + 32 * 3);
    nand_request_free(req);

    req = ctrl_cmd10_request(nd(), 77);
    ASSERT_NE(req, nullptr);
    ctrl_throttle_request_fill(req, nd(), 1, 2, 3);
    e = entries_of(req);
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[0].value, 5u);
    EXPECT_EQ(e[3].value, 3u);
    EXPECT_EQ(req->issue.bin_first, 4);
    nand_request_free(req);
}

TEST_F(binary_card, commands_run_on_the_card_and_the_banks_stay_in_step) {
    const std::uint32_t before = nd()->cmd.queue.issue_count[2];
    nand_request* req = ctrl_bad_pad_mask_request(nd(), 0x00FFFFFF, 2);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(nand_request_submit_sync(req->ioctx), 0);
    EXPECT_EQ(nd()->cmd.queue.issue_count[2], before + 1);
    req = ctrl_cmd10_request(nd(), 1);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(nand_request_submit_sync(req->ioctx), 0);
    // An erase waits for every bank's report: the counts still agree.
    EXPECT_EQ(nand_erase_eb(nd(), 30, nullptr, 0), 0);
    const std::uint32_t bytes = page_bytes(30, 0);
    std::vector<std::uint8_t> data = page_pattern(bytes, 4), back(bytes);
    ASSERT_EQ(nand_program_page(nd(), 30, 0, data.data(), bytes, true), 0);
    ASSERT_EQ(nand_read_media(nd(), 30, 0, back.data(), bytes, 0, nullptr, nullptr), 0);
    EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace qvo::driver::test
