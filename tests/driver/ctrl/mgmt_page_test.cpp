// The management memory on the two-wire bus, read and written by address.
#include "driver/ctrl/mgmt_page.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ctrl_fixture.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

struct memory : card_under_test {
    void SetUp() override
    {
        make_card();
        nd.regs = regs;
    }
    nand_dev nd;
    std::uint8_t page[mgmt_page_bytes] = {};
};

TEST_F(memory, a_written_page_reads_back_across_its_four_devices)
{
    std::uint8_t data[300];
    for (unsigned i = 0; i < sizeof data; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(mgmt_page_write(&nd, 0xA0, data, sizeof data), 0);
    EXPECT_EQ(test_hooks(card).twi_device_for_test(0xA2)->registers[43], data[299]);  // offset 299 on the second device
    ASSERT_EQ(mgmt_page_read(&nd, 0xA0, page), 0);
    EXPECT_EQ(std::memcmp(page, data, sizeof data), 0);
    EXPECT_EQ(page[300], 0xFF);   // never written
    EXPECT_EQ(page[1023], 0xFF);  // the last device's last byte
}

TEST_F(memory, addresses_that_reach_no_memory_are_refused)
{
    const struct {
        std::uint32_t address;
        int read;
    } cases[] = {
        {0, -14},       // none
        {0xB0, -14},    // nothing answers there
        {0xA1, -14},    // a read address byte
        {0xFA, -14},    // its pages would wrap past 0xFF
        {0x1A0, -14},   // not an address byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mgmt_page_read(&nd, c.address, page), c.read) << std::hex << c.address;
        std::uint8_t byte = 1;
        EXPECT_EQ(mgmt_page_write(&nd, c.address, &byte, 1), -1) << std::hex << c.address;
    }
    std::uint8_t big[mgmt_page_bytes + 1] = {};
    EXPECT_EQ(mgmt_page_write(&nd, 0xA0, big, sizeof big), -1);  // longer than the memory
}

}  // namespace
}  // namespace qvo::driver::test
