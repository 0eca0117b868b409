// The card's information nodes on a card brought up by the driver with its
// request pipeline: what they print follows what the card did.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../ctrl/issue_fixture.h"
#include "driver/bdev/nand_builders.h"
#include "driver/bdev/nand_request_pool.h"
#include "driver/card/card_device.h"
#include "driver/card/card_kinfo.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/port/kinfo.h"

namespace qvo::driver::test {
namespace {

struct card_nodes : issue_card {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(bring_up());
        if (!pd()->control_name[0])
            std::snprintf(pd()->control_name, sizeof pd()->control_name, "zdv0");
        context.control.pd = pd();
        ASSERT_EQ(nand_dev_kinfo_init(&context), 0);
    }
    void TearDown() override
    {
        nand_dev_kinfo_fini(&context);
        kinfo_fini();
    }

    struct block {
        kinfo_request r{};
        char data[16384]{};
    };
    int access(const char* path, std::uint32_t size, std::uint32_t kind, std::uint32_t how, std::uint64_t value = 0)
    {
        b = block{};
        std::snprintf(b.r.path, sizeof b.r.path, "%s", path);
        b.r.size = size;
        b.r.kind = kind;
        b.r.access = how;
        b.r.root = 1;
        b.r.value = value;
        return kinfo_access(context.control.kinfo_dir, reinterpret_cast<std::uintptr_t>(&b));
    }
    std::string text(const char* path)
    {
        EXPECT_EQ(access(path, 0, 0, 0), 0) << path;
        const std::uint32_t length = b.r.size;
        EXPECT_EQ(access(path, length, kinfo_text, 0x100), 0) << path;
        return std::string(b.data, b.r.size);
    }
    std::uint32_t value(const char* path)
    {
        EXPECT_EQ(access(path, 4, kinfo_u32, 0x100), 0) << path;
        return static_cast<std::uint32_t>(b.r.value);
    }
    // Line `op` of a statistics text.
    static std::string line(const std::string& all, unsigned op)
    {
        std::size_t at = 0;
        for (unsigned i = 0; i < op; ++i)
            at = all.find('\n', at) + 1;
        return all.substr(at, all.find('\n', at) - at + 1);
    }
    static std::string stats_line(unsigned op, unsigned long long completed, unsigned long long outstanding,
                                  unsigned long long requests, unsigned long long bytes)
    {
        char s[256];
        std::snprintf(s, sizeof s, "%d %20.llu %5.llu %20.llu %20.llu %20.llu %20.llu %20.llu %20.llu\n",
                      static_cast<int>(op), completed, outstanding, requests, 0ull, 0ull, bytes, bytes, 0ull);
        return s;
    }
    static std::string interval_line(unsigned op, unsigned long long completed, unsigned long long requests,
                                     unsigned long long bytes)
    {
        char s[256];
        std::snprintf(s, sizeof s, "%d %20.llu %20.llu %20.llu %20.llu %20.llu %20.llu %20.llu\n",
                      static_cast<int>(op), completed, requests, 0ull, 0ull, bytes, 0ull, bytes);
        return s;
    }

    kqvo_card_context context;
    block b;
};

TEST_F(card_nodes, a_page_program_moves_stats_interval_stats_and_program)
{
    nd()->config.powercut_enabled = 0;  // the driver pads and flushes the page itself
    ASSERT_EQ(pump([&] { return nand_erase_eb(nd(), 1, nullptr, 0); }), 0);
    std::vector<std::uint8_t> data(8192, 0x5A);
    ASSERT_EQ(pump([&] { return nand_program_page(nd(), 1, 0, data.data(), 8192, true); }), 0);

    const std::string stats = text("nand_dev.channels.0.stats");
    EXPECT_EQ(line(stats, NAND_OP_ERASE), stats_line(NAND_OP_ERASE, 1, 0, 1, 0));
    EXPECT_EQ(line(stats, NAND_OP_PAGE_PROGRAM), stats_line(NAND_OP_PAGE_PROGRAM, 1, 0, 1, 8192));
    EXPECT_EQ(line(stats, NAND_OP_READ), stats_line(NAND_OP_READ, 0, 0, 0, 0));

    // The first interval read shows everything so far, the next only what
    // happened between them.
    const std::string first = text("nand_dev.channels.0.interval-stats");
    EXPECT_EQ(line(first, NAND_OP_PAGE_PROGRAM), interval_line(NAND_OP_PAGE_PROGRAM, 1, 1, 8192));
    ASSERT_EQ(pump([&] { return nand_program_page(nd(), 1, 1, data.data(), 4096, true); }), 0);
    const std::string second = text("nand_dev.channels.0.interval-stats");
    EXPECT_EQ(line(second, NAND_OP_PAGE_PROGRAM), interval_line(NAND_OP_PAGE_PROGRAM, 1, 1, 4096));
    EXPECT_EQ(line(second, NAND_OP_ERASE), interval_line(NAND_OP_ERASE, 0, 0, 0));
    EXPECT_EQ(line(text("nand_dev.channels.0.interval-stats"), NAND_OP_PAGE_PROGRAM),
              interval_line(NAND_OP_PAGE_PROGRAM, 0, 0, 0));

    // Two partial pages: each was padded with the rest of its bank page.
    const std::uint64_t pad_bytes = (page_bytes(1, 0) - 8192ull) + (page_bytes(1, 1) - 4096ull);
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "programs issued: %20llu\npage pads:       %20llu\npage pad bytes:  %20llu\n", 2ull, 2ull,
                  static_cast<unsigned long long>(pad_bytes));
    EXPECT_EQ(text("tarvex.program"), expected);
}

TEST_F(card_nodes, geom_shows_the_erase_block_geometry)
{
    const nand_geometry& g = bdev()->geo;
    EXPECT_EQ(value("nand_dev.channels.0.geom.num-erase-blocks"), bdev()->leb_count);
    EXPECT_EQ(value("nand_dev.channels.0.geom.block-num-pages"), g.block_num_pages);
    EXPECT_EQ(value("nand_dev.channels.0.geom.page-size"), g.page_size);
    EXPECT_EQ(value("nand_dev.channels.0.geom.banks"), g.banks);
    // The ECC chunk figures are the geometry's, not zeros.
    ASSERT_NE(g.ecc_chunk_size, 0u);
    EXPECT_EQ(value("nand_dev.channels.0.geom.ecc_chunk_size"), g.ecc_chunk_size);
    EXPECT_EQ(value("nand_dev.channels.0.geom.ecc_chunk_size_raw"), g.ecc_chunk_size_raw);
    // Pages of an erase block count every bank's pages, and a page is the
    // data of a bank page: neither is a figure of one NAND die.
    EXPECT_NE(g.page_size, nd()->page_size);
    EXPECT_EQ(g.block_num_pages, nd()->pages_per_block * g.banks);
    EXPECT_EQ(access("nand_dev.channels.0.geom.page-size", 4, kinfo_u32, 0x80, 1), -13);

    // The card's size in the summary is blocks x pages x page size.
    const unsigned long long bytes = 1ull * bdev()->leb_count * g.block_num_pages * g.page_size;
    const std::string size = "   Size:         " + std::to_string((bytes + (1ull << 29)) >> 30) + " GBytes unformatted\n";
    EXPECT_NE(text("tarvex.board_info").find(size), std::string::npos) << text("tarvex.board_info");
}

TEST_F(card_nodes, ecc_hw_correction_is_the_configuration_registers_correction_method_bit)
{
    // Bit 7 of the configuration register alone, whatever its neighbours
    // (queue geometry in bits 8-11, the bank engine in bit 3) say.
    const std::uint32_t saved = ctrl_reg_read(nd()->regs, reg_configuration);
    const struct {
        std::uint32_t configuration;
        std::uint32_t expected;
    } rows[] = {{0x00000408, 0}, {0x00000488, 1}, {0x00000040, 0}, {0x00000100, 0},
                {0x00000080, 1}, {0xFFFFFF7F, 0}, {0xFFFFFFFF, 1}};
    for (const auto& row : rows) {
        ctrl_reg_write(nd()->regs, reg_configuration, row.configuration);
        EXPECT_EQ(value("nand_dev.channels.0.geom.ecc_hw_correction"), row.expected) << std::hex << row.configuration;
    }
    ctrl_reg_write(nd()->regs, reg_configuration, saved);
    EXPECT_EQ(access("nand_dev.channels.0.geom.ecc_hw_correction", 4, kinfo_u32, 0x80, 1), -13);
}

TEST_F(card_nodes, cq_info_shows_the_queues_and_the_request_pool)
{
    // Three polls of the rings after the first request made the channel's
    // statistics.
    ASSERT_EQ(pump([&] { return nand_erase_eb(nd(), 3, nullptr, 0); }), 0);
    const unsigned before = issue()->stats.polls.load();
    for (int i = 0; i < 3; ++i)
        intr_ring_poll_all(nd());
    const nand_pool_counts pool = nand_request_pool_counts(nd());
    const std::string info = text("tarvex.cq_info");
    EXPECT_EQ(info.rfind("polls: " + std::to_string(before + 3) + ".\n", 0), 0u) << info;
    EXPECT_NE(info.find("\nWQ0: head "), std::string::npos) << info;
    EXPECT_NE(info.find("\nWQ1: head "), std::string::npos) << info;
    EXPECT_NE(info.find("unread 0.\n"), std::string::npos) << info;
    EXPECT_NE(info.find("orq 0 gorq 0 irhq 0 rpri 0 grpri 0 rprr 0 rpfr 0.\n"), std::string::npos) << info;
    const std::string requests = "rqf " + std::to_string(pool.req_free) + " min_rqf " +
                                 std::to_string(pool.req_free_low) + " ixf " + std::to_string(pool.ioctx_free) +
                                 " wait false.\n";
    EXPECT_NE(info.find(requests), std::string::npos) << info;
}

TEST_F(card_nodes, mem_stats_count_the_memory_of_the_cards_requests)
{
    const nand_pool_counts pool = nand_request_pool_counts(nd());
    ASSERT_GT(pool.mem_bytes, 0u);
    const std::string bytes = std::to_string(pool.mem_bytes);
    EXPECT_EQ(text("tarvex.mem_stats.alloced_bytes"), bytes + "\n");
    EXPECT_EQ(text("tarvex.mem_stats.high_bytes"), bytes + "\n");
    // Letting the requests go lowers the count and keeps the high mark.
    nand_requests_fini(nd());
    EXPECT_EQ(text("tarvex.mem_stats.all"), "alloced_bytes: 0\nhigh_bytes:    " + bytes + "\n");
}

TEST_F(card_nodes, the_power_monitor_of_a_card_without_one_reads_zero)
{
    const struct {
        const char* node;
        const char* text;
    } rows[] = {
        {"shunt_microvolts", "0\n"},     {"bus_millivolts", "0\n"},       {"power_milliwatts", "0\n"},
        {"current_milliamps", "0\n"},    {"shunt_peaks_microvolts", "0 0\n"}, {"bus_peaks_millivolts", "0 0\n"},
        {"power_peak_milliwatts", "0\n"}, {"event_counter", "0\n0\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(text(("tarvex.power_monitor." + std::string(row.node)).c_str()), row.text) << row.node;
}

TEST_F(card_nodes, a_write_to_sim_int_runs_the_interrupt_for_a_waiting_record)
{
    // Idle: nothing waits, nothing runs.
    ASSERT_EQ(access("tarvex.sim_int", 4, kinfo_u32, 0x80, 1), 0);
    EXPECT_TRUE(logged("zdv0: polling interrupts = false."));
    EXPECT_FALSE(logged("zdv0: polling interrupts = true."));

    // An erase is issued but nobody drains the rings: its completion waits
    // there until the node is written.
    std::atomic<bool> done{false};
    int result = -1;
    std::thread caller([&] {
        result = nand_erase_eb(nd(), 2, nullptr, 0);
        done = true;
    });
    // The card may report the banks' commands in more than one record.
    bool wrote = false;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < limit) {
        channel_service_pass(nd(), true);
        bool waiting = false;
        for (auto& ring : nd()->intr)
            if (ring.base && intr_ring_peek(ring) != ring_empty)
                waiting = true;
        if (waiting) {
            EXPECT_EQ(access("tarvex.sim_int", 4, kinfo_u32, 0x80, 1), 0);
            wrote = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!done)
        nd()->channel_state = channel_state_failed;
    while (!done) {
        channel_service_pass(nd(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    caller.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(logged("zdv0: polling interrupts = true."));
    EXPECT_EQ(value("tarvex.sim_int"), 0u);
}

}  // namespace
}  // namespace qvo::driver::test
