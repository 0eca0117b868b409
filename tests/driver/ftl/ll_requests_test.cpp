// Raw access through the control device: a page written, read back and
// erased with low-level requests; records checked field by field; the hold
// of nr 11 and nr 12 against a format, and writes refused while a client
// holds the card.
#include <gtest/gtest.h>

#include <vector>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/control/control_ioctl.h"
#include "driver/control/ll_requests.h"
#include "driver/ftl/format.h"
#include "driver/port/kqvo_le.h"
#include "media_card_fixture.h"

namespace qvo::driver::test {
namespace {

struct ll_card : media_card {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }

    // A record with its data area.
    struct ll_buffer {
        std::vector<std::uint8_t> bytes;
        std::uint8_t* data() { return bytes.data() + ll_record_bytes; }
    };
    static ll_buffer record(std::uint32_t op, std::uint32_t kind, std::uint16_t block,
                            std::uint64_t offset, std::uint32_t length) {
        ll_buffer b{std::vector<std::uint8_t>(ll_record_bytes + length, 0)};
        std::uint8_t* r = b.bytes.data();
        le_put<std::uint32_t>(r, 64, op);
        le_put<std::uint32_t>(r, 72, kind);
        le_put<std::int32_t>(r, 76, -1);
        le_put<std::uint64_t>(r, 84, offset);
        le_put<std::uint16_t>(r, 92, block);
        le_put<std::uint32_t>(r, 104, length);
        return b;
    }
    int send(std::uint32_t nr, std::uint32_t size, std::vector<std::uint8_t>& bytes,
             std::uint32_t dir = ioc_read_write) {
        card_control control;
        control.pd = pd();
        auto address = reinterpret_cast<std::uintptr_t>(bytes.data());
        control_user_span_set(address, bytes.size());
        int rc = control_ioctl(&control, veltra_ioc(dir, size, nr), address);
        control_user_span_clear();
        return rc;
    }
    int ll(ll_buffer& b) { return send(2, ll_record_bytes, b.bytes); }
    int hold(std::uint32_t nr, std::int32_t channel = 0) {
        std::vector<std::uint8_t> w(4);
        le_put<std::int32_t>(w.data(), 0, channel);
        return send(nr, 4, w, ioc_write);
    }
};

TEST_F(ll_card, a_page_programmed_reads_back_and_an_erase_clears_it) {
    const std::uint16_t block = 9;
    const std::uint32_t page_bytes = leb(block)->bank_layouts[0].data_bytes;
    auto erase = record(NAND_OP_ERASE, NAND_DATA_RAW, block, 0, 0);
    ASSERT_EQ(ll(erase), 0);
    auto program = record(NAND_OP_PAGE_PROGRAM, NAND_DATA_RAW, block, 0, page_bytes);
    for (std::uint32_t i = 0; i < page_bytes; ++i)
        program.data()[i] = static_cast<std::uint8_t>(i * 7 + 3);
    le_put<std::uint32_t>(program.bytes.data(), 68, 2);  // flush always
    ASSERT_EQ(ll(program), 0);
    auto read = record(NAND_OP_READ, NAND_DATA_RAW, block, 4096, 4096);
    ASSERT_EQ(ll(read), 0);
    for (std::uint32_t i = 0; i < 4096; ++i)
        ASSERT_EQ(read.data()[i], static_cast<std::uint8_t>((4096 + i) * 7 + 3)) << i;
    ASSERT_EQ(ll(erase), 0);
    auto again = record(NAND_OP_READ, NAND_DATA_RAW, block, 4096, 4096);
    const int rc = ll(again);
    ASSERT_TRUE(rc == 0 || rc == -1028) << rc;
    if (rc == 0) {
        EXPECT_NE(again.data()[0], static_cast<std::uint8_t>(4096 * 7 + 3)) << "erased";
    }
}

TEST_F(ll_card, records_are_checked_before_anything_runs) {
    const std::uint32_t blocks = bdev()->leb_count;
    const std::uint64_t capacity = leb_capacity_cached(nd(), 3);
    struct bad {
        const char* what;
        ll_buffer b;
    };
    std::vector<bad> cases;
    cases.push_back({"channel 1", record(NAND_OP_READ, NAND_DATA_RAW, 3, 0, 8)});
    le_put<std::int32_t>(cases.back().b.bytes.data(), 60, 1);
    cases.push_back({"op 0", record(0, NAND_DATA_RAW, 3, 0, 8)});
    cases.push_back({"op 12", record(12, NAND_DATA_RAW, 3, 0, 8)});
    cases.push_back({"kind 0", record(NAND_OP_READ, 0, 3, 0, 8)});
    cases.push_back({"kind 8", record(NAND_OP_READ, 8, 3, 0, 8)});
    cases.push_back(
        {"erase past the last block",
         record(NAND_OP_ERASE, NAND_DATA_RAW, static_cast<std::uint16_t>(blocks), 0, 0)});
    cases.push_back({"read at the capacity", record(NAND_OP_READ, NAND_DATA_RAW, 3, capacity, 0)});
    cases.push_back(
        {"read across the capacity", record(NAND_OP_READ, NAND_DATA_RAW, 3, capacity - 8, 16)});
    cases.push_back(
        {"1025 binary commands", record(NAND_OP_BINARY_COMMAND, NAND_DATA_RAW, 0, 0, 0)});
    le_put<std::uint32_t>(cases.back().b.bytes.data(), 108, 1025);
    le_put<std::uint64_t>(cases.back().b.bytes.data(), 120,
                          reinterpret_cast<std::uintptr_t>(cases.back().b.bytes.data()));
    cases.push_back(
        {"binary results without a place", record(NAND_OP_BINARY_COMMAND, NAND_DATA_RAW, 0, 0, 0)});
    le_put<std::uint32_t>(cases.back().b.bytes.data(), 108, 1);
    le_put<std::int32_t>(cases.back().b.bytes.data(), 112, -1);
    le_put<std::uint64_t>(cases.back().b.bytes.data(), 120,
                          reinterpret_cast<std::uintptr_t>(cases.back().b.bytes.data()));
    le_put<std::uint32_t>(cases.back().b.bytes.data(), 128, 4);
    for (bad& c : cases) EXPECT_EQ(ll(c.b), -22) << c.what;
    EXPECT_EQ(hold(11, 1), -22) << "hold on channel 1";
}

TEST_F(ll_card, a_held_card_is_not_formatted_and_a_claimed_card_is_not_held) {
    ASSERT_EQ(hold(11), 0);
    qvo::control_api::format_request_record f{};
    f.format_type = 1;
    f.sectors = 1000;
    f.fast_rescan_level = 1;
    EXPECT_EQ(format_request(nd(), &f), -16) << "a tool holds the card";
    ASSERT_EQ(hold(12), 0);

    bdev()->client_kind = 1;  // a block device holds the card
    EXPECT_EQ(hold(11), -16);
    auto erase = record(NAND_OP_ERASE, NAND_DATA_RAW, 9, 0, 0);
    EXPECT_EQ(ll(erase), -16) << "raw writes are refused";
    auto read = record(NAND_OP_READ, NAND_DATA_RAW, 9, 0, 8);
    EXPECT_NE(ll(read), -16) << "raw reads go on";
    bdev()->client_kind = 0;
}

}  // namespace
}  // namespace qvo::driver::test
