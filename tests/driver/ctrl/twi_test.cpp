#include "driver/ctrl/twi.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

using two_wire = card_under_test;

TEST_F(two_wire, register_write_then_read_back)
{
    make_card();
    ASSERT_EQ(twi_reg_write(regs, 0xC4, 5, 0x9C), 0);
    EXPECT_EQ(test_hooks(card).twi_device_for_test(0xC4)->registers[5], 0x9C);
    std::uint8_t value = 0;
    ASSERT_EQ(twi_reg_read(regs, 0xC4, 5, &value), 0);
    EXPECT_EQ(value, 0x9C);
    EXPECT_EQ(ctrl_reg_read(regs, 0x10AC) & 7, 6u);  // lines released, enable clear
}

TEST_F(two_wire, missing_device_gives_minus_one_and_ends_clean)
{
    make_card();
    EXPECT_EQ(twi_reg_write(regs, 0x50, 1, 2), -1);
    std::uint8_t value = 0x77;
    EXPECT_EQ(twi_reg_read(regs, 0x50, 1, &value), -1);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(ctrl_reg_read(regs, 0x10AC) & 7, 6u);  // lines released, enable clear
}

TEST_F(two_wire, memory_write_spans_device_addresses_per_256_bytes)
{
    make_card();
    std::vector<std::uint8_t> data(300);
    for (unsigned i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(twi_mem_write(regs, 0xE0, data.data(), 0), -1);
    // Offsets 0-255 go to 0xC4; offset 256 would go to 0xC6, which is absent.
    ASSERT_EQ(twi_mem_write(regs, 0xC4, data.data(), 300), -1);
    EXPECT_EQ(test_hooks(card).twi_device_for_test(0xC4)->registers[255], data[255]);
    EXPECT_EQ(test_hooks(card).twi_device_for_test(0xC4)->writes, 256u);
}

TEST_F(two_wire, memory_read_crosses_into_the_next_device)
{
    make_card();
    auto* low = test_hooks(card).twi_device_for_test(0xE0);
    for (unsigned i = 250; i < 256; ++i)
        low->registers[i] = static_cast<std::uint8_t>(i);
    std::uint8_t buffer[10] = {};
    // 0xE2 is absent: the six bytes from 0xE0 arrive, then the read fails.
    EXPECT_EQ(twi_mem_read(regs, 0xE0, 250, buffer, 10), -1);
    EXPECT_EQ(buffer[0], 250);
    EXPECT_EQ(buffer[5], 255);
    EXPECT_EQ(twi_mem_read(regs, 0xE0, 250, buffer, 0), 0);
}

TEST_F(two_wire, byte_read_without_output_touches_nothing)
{
    make_card();
    std::uint32_t before = ctrl_reg_read(regs, 0x10AC);
    EXPECT_EQ(twi_byte_read(regs, nullptr, 1), -1);
    EXPECT_EQ(ctrl_reg_read(regs, 0x10AC), before);
}

}  // namespace
}  // namespace qvo::driver::test
