#include "driver/ctrl/nand_timing_print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctrl_fixture.h"

namespace qvo::driver::test {
namespace {

struct print_fixture : card_under_test {
    void SetUp() override
    {
        make_card();
        nd.regs = regs;
        std::snprintf(nd.name, sizeof nd.name, "zdv0:0");
    }
    void set(std::uint32_t offset, std::uint32_t value) { ctrl_reg_write(regs, offset, value); }
    std::vector<std::string> print(unsigned bytes_per_cycle)
    {
        std::vector<std::string> lines;
        dump_sink sink{[](void* context, const char* text) {
                           static_cast<std::vector<std::string>*>(context)->push_back(text);
                       },
                       &lines};
        nand_timing_print(&nd, &t, bytes_per_cycle, sink);
        return lines;
    }
    nand_dev nd;
    nand_timing t;
};

TEST_F(print_fixture, cycle_pairs_give_length_clock_and_throughput)
{
    set(0x2244, 3);  // tcmd (3,0): 20 ns, 50 MHz
    set(0x2248, 0);
    set(0x2264, 1);  // taddr (1,2): 20 ns
    set(0x2268, 2);
    set(0x2250, 2);  // tread (2,2): 25 ns, 40 MHz
    set(0x2254, 2);
    set(0x225C, 0);  // twrite (0,0): 5 ns, 200 MHz
    set(0x2260, 0);
    auto lines = print(2);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "qvoinf zdv0:0: tcmd   (3,0) 20ns 50Mhz 100MBps\n");
    EXPECT_EQ(lines[1], "qvoinf zdv0:0: taddr  (1,2) 20ns 50Mhz 100MBps\n");
    EXPECT_EQ(lines[2], "qvoinf zdv0:0: tread  (2,2) 25ns 40Mhz 80MBps\n");
    EXPECT_EQ(lines[3], "qvoinf zdv0:0: twrite (0,0) 5ns 200Mhz 400MBps\n");
}

TEST_F(print_fixture, the_other_registers_and_the_optional_groups)
{
    set(0x2238, 4);
    set(0x223C, 5);
    set(0x2258, 0x103);
    set(0x226C, 0x1F);  // tcad is the low three bits
    set(0x261C, 0x0B0A);
    set(0x2580, 5250);  // 42,000 ns at 125 MHz
    set(0x2590, 1);     // 8 ns rounded up
    t.clock_hz = 125000000;

    t.eq_registers = false;
    t.bank_engine = true;
    auto plain = print(1);
    EXPECT_EQ(plain.size(), 11u);
    EXPECT_EQ(plain[4], "qvoinf zdv0:0: tce    (4,5)\n");
    EXPECT_EQ(plain[5], "qvoinf zdv0:0: tsel (0x00000103)\n");
    EXPECT_EQ(plain[9], "qvoinf zdv0:0: tadl (0) tdbsy(0) tcad(7)\n");

    t.eq_registers = true;
    t.bank_engine = false;
    auto full = print(1);
    ASSERT_EQ(full.size(), 16u);
    EXPECT_EQ(full[11], "qvoinf zdv0:0: tdelay1  (0) tfeat (0) tadl (0) twrite0 (10) twrite1 (11)\n");
    EXPECT_EQ(full[12], "qvoinf zdv0:0: tREAD  ticks (5250) ns (42000)\n");
    EXPECT_EQ(full[14], "qvoinf zdv0:0: tERASE ticks (0) ns (0)\n");
    EXPECT_EQ(full[15], "qvoinf zdv0:0: tSTAT  ticks (1) ns (8)\n");
}

TEST_F(print_fixture, programmed_timing_reads_back_in_the_report)
{
    timing_defaults_load(&t);
    t.selector = 1;
    t.clock_hz = 125000000;
    t.command_row = cmd_timing_select(reinterpret_cast<const std::uint8_t*>("\x98\x3A\xA5\x82\x7A"), 1);
    timing_registers_program(&nd, &t, false);
    auto lines = print(1);
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[11], "qvoinf zdv0:0: tREAD  ticks (5250) ns (42000)\n");
    EXPECT_EQ(lines[12], "qvoinf zdv0:0: tPROG  ticks (51250) ns (410000)\n");
    EXPECT_EQ(lines[8], "qvoinf zdv0:0: tccs   (13)\n");
}

}  // namespace
}  // namespace qvo::driver::test
