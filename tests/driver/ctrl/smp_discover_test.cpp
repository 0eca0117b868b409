#include "driver/ctrl/smp_discover.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "platform/card/card_kit.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

using firmware = card_under_test;

TEST_F(firmware, version_window_and_poisoned_builds)
{
    const struct {
        unsigned major, minor, micro;
        std::uint32_t build;
        int result;
        const char* message;
    } cases[] = {
        {8, 7, 1, 1, -1, "Minimum firmware version supported is 8.7.2. Current firmware version is 8.7.1."},
        {8, 7, 2, 1, 0, nullptr},
        {8, 7, 1023, 1, 0, nullptr},
        {8, 8, 0, 1, -1, "Unsupported firmware version 8.8.0 detected, version must be less than 8.8.0."},
        {8, 7, 40, 0x40000000, -1, "poisoned version - Internal use only! ver = 0x40000000"},
        {8, 7, 40, 0x80000001, -1, "poisoned version"},
    };
    for (const auto& c : cases) {
        qvo::kernel::trace_capture_clear_for_test();
        qvo::card::card_description d;
        d.firmware_version = qvo::card::firmware_version_pack(c.major, c.minor, c.micro);
        d.build_word = c.build;
        make_card(d);
        nand_dev nd;
        nd.regs = regs;
        EXPECT_EQ(firmware_version_check(&nd), c.result) << c.major << "." << c.minor << "." << c.micro;
        if (c.message) {
            EXPECT_TRUE(logged(c.message)) << c.message;
        }
    }
}

using discovery = card_under_test;

TEST_F(discovery, records_paths_versions_and_locators)
{
    make_card();
    nand_dev nd;
    nd.regs = regs;
    ASSERT_EQ(pmp_init(&nd.link, &nd.regs, nd.pmp_mutex), 0);
    smp_discover(&nd);
    EXPECT_EQ(nd.smp.paths[smp_own].length, 3);
    EXPECT_EQ(nd.smp.paths[smp_controller].length, 2);
    EXPECT_EQ(nd.smp.paths[smp_adapter].length, 1);
    EXPECT_EQ(nd.smp.paths[smp_sub_1].sub_device, 1);
    EXPECT_EQ(nd.smp.paths[smp_sub_3].sub_device, 3);
    EXPECT_EQ(nd.smp.paths[smp_unfilled_2].state, 0u);
    EXPECT_EQ(nd.smp.paths[smp_unfilled_1].state, 1u);
    EXPECT_EQ(nd.mid_locators[2].record, 1);
    EXPECT_TRUE(logged("SMP Controller Microcode APP  version 2.1.3 0"));
    EXPECT_TRUE(logged("SMP Adapter    Microcode BOOT version 1.0.2 0"));
}

TEST_F(discovery, sub_devices_beyond_three_are_not_recorded)
{
    make_card();
    qvo::card::device_info info{0, 0x200000, 5, 0x0F, 1, 1};
    test_hooks(card).pmp_node_for_test({1, 1})->keys[1] = qvo::card::device_info_build(info);
    nand_dev nd;
    nd.regs = regs;
    ASSERT_EQ(pmp_init(&nd.link, &nd.regs, nd.pmp_mutex), 0);
    smp_discover(&nd);
    EXPECT_EQ(nd.smp.paths[smp_sub_1].length, 2);
    EXPECT_EQ(nd.smp.paths[smp_sub_3].length, 2);
    EXPECT_TRUE(logged("SMP Controller in BIST Mode"));
}

TEST_F(discovery, no_address_ends_discovery_before_the_version_log)
{
    nand_dev nd;
    smp_discover(&nd);
    EXPECT_EQ(nd.smp.paths[smp_own].length, 0);
    EXPECT_FALSE(logged("Microcode"));
}

}  // namespace
}  // namespace qvo::driver::test
