#include "driver/control/control_ioctl.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../ctrl/ctrl_fixture.h"
#include "driver/control/info_requests.h"
#include "driver/port/kinfo.h"

namespace qvo::driver::test {
namespace {

TEST(control_ioctl_numbers, control_codes_decode_to_request_numbers)
{
    const struct {
        std::uint32_t code, input_length, number;
    } cases[] = {
        {0x686257, 4, 0x40046895},
        {0x77E3EF, 40, 0xc02877fb},
        {0x77E00B, 256, 0xc1007702},
        {0x68A0CB, 1072, veltra_ioc(ioc_read, 1072, 50)},
        {0x68E057, 40, veltra_ioc(ioc_read_write, 40, 21)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(control_code_to_request(c.code, c.input_length), c.number) << std::hex << c.code;
}

TEST(control_ioctl_numbers, admission_lists)
{
    const struct {
        std::uint32_t number;
        bool lock, minimal;
    } cases[] = {
        {veltra_ioc(ioc_read, 1072, 50), true, true},
        {veltra_ioc(ioc_read_write, 4264, 2), false, false},
        {veltra_ioc(ioc_read_write, 48, 74), false, false},
        {veltra_ioc(ioc_write, 4320, 55), false, true},
        {veltra_ioc(ioc_read_write, 280, 102), true, true},
        {veltra_ioc(ioc_write, 1, 239), true, true},
        {veltra_ioc(ioc_read, 1024, 50), false, false},  // index 50 with another size
        {0xc02877fb, false, true},
        {0xc02877fc, false, true},
        {veltra_ioc(ioc_read_write, 32, 154), false, false},
        {veltra_ioc(ioc_read_write, 80, 28), true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lock_mode_admits(c.number), c.lock) << std::hex << c.number;
        EXPECT_EQ(minimal_mode_admits(c.number), c.minimal) << std::hex << c.number;
    }
}

struct control_fixture : card_under_test {
    void SetUp() override
    {
        kinfo_fini();
        ASSERT_EQ(kinfo_init(), 0);
        ASSERT_EQ(configure(), 0);
        control.pd = pd();
        std::snprintf(pd()->control_name, sizeof pd()->control_name, "zdv%u", pd()->card_number);
    }
    void TearDown() override { kinfo_fini(); }
    template <typename T>
    int request(std::uint32_t dir, std::uint32_t size, std::uint32_t nr, T* record)
    {
        return control_ioctl(&control, veltra_ioc(dir, size, nr), reinterpret_cast<std::uintptr_t>(record));
    }
    card_control control;
};

TEST_F(control_fixture, dispatch_order_and_refusals)
{
    std::uint8_t buffer[2048] = {};
    EXPECT_EQ(control_ioctl(nullptr, veltra_ioc(ioc_read, 4, 0), 0), -22);
    EXPECT_TRUE(logged("control_ioctl() nand_dev is NULL"));
    // The card is in minimal mode (the pipeline is missing).
    EXPECT_EQ(request(ioc_read_write, 48, 74, buffer), -22);
    EXPECT_TRUE(logged("zdv0: IOCTL 0xc030684a unsupported in minimal mode"));
    EXPECT_EQ(request(ioc_read_write, 24, 44, buffer), -95);  // admitted, not built yet
    EXPECT_EQ(request(ioc_write, 1, 239, buffer), -25);
    pd()->minimal_mode_flags = 0;
    EXPECT_EQ(request(ioc_read, 1024, 50, buffer), -25);  // index 50 with another size
    nd()->ioctl_lock_count = 1;
    EXPECT_EQ(request(ioc_read, 1072, 50, buffer), 0);
    EXPECT_EQ(request(ioc_read_write, 4264, 2, buffer), -22);
    EXPECT_TRUE(logged("unsupported in lock mode"));
}

TEST_F(control_fixture, state_reports_the_minimal_mode_reason)
{
    std::uint8_t r[40] = {};
    ASSERT_EQ(request(ioc_read_write, 40, 21, r), 0);
    std::uint32_t reasons, progress;
    std::memcpy(&reasons, r + 32, 4);
    std::memcpy(&progress, r + 12, 4);
    EXPECT_EQ(reasons, 0x2000u);
    EXPECT_EQ(r[36], 1);
    EXPECT_EQ(progress, 0xFFFFFFFFu);
    std::uint8_t versioned[40] = {1};
    versioned[36] = 0x5A;
    EXPECT_EQ(request(ioc_read_write, 40, 21, versioned), -22);
    EXPECT_EQ(versioned[36], 0x5A);  // nothing written
}

TEST_F(control_fixture, version_names_and_api)
{
    std::uint8_t v[1072];
    ASSERT_EQ(request(ioc_read, 1072, 50, v), 0);
    std::uint32_t kind, major, build;
    std::memcpy(&kind, v, 4);
    std::memcpy(&major, v + 4, 4);
    std::memcpy(&build, v + 32, 4);
    EXPECT_EQ(kind, 2u);  // minimal mode
    EXPECT_EQ(major, 113u);
    EXPECT_EQ(build, 518u);
    EXPECT_STREQ(reinterpret_cast<char*>(v + 48), "4.1.1.518 local@000000000000");

    std::uint8_t names[88];
    std::memset(names, 0xEE, sizeof names);
    ASSERT_EQ(request(ioc_read_write, 88, 31, names), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(names + 41), "zdv0");
    EXPECT_EQ(names[8], 0);
    EXPECT_EQ(names[0], 0xEE);  // bytes the record does not name come back as sent

    std::uint32_t api[2];
    ASSERT_EQ(request(ioc_read, 8, 23, api), 0);
    EXPECT_EQ(api[0], 113u);
    EXPECT_EQ(api[1], 2u);
    std::uint32_t probe = 0;
    ASSERT_EQ(request(ioc_read, 4, 0, &probe), 0);
    EXPECT_EQ(probe, 1u);
}

TEST_F(control_fixture, capability_list_sizes_and_values)
{
    std::uint8_t header[32] = {1};
    std::uint32_t small = 32;
    std::memcpy(header + 12, &small, 4);
    // Served through the handler: capabilities are not admitted in minimal mode.
    EXPECT_EQ(info_capabilities(&control, reinterpret_cast<std::uintptr_t>(header)), -12);
    std::uint32_t n, needed;
    std::memcpy(&n, header + 8, 4);
    std::memcpy(&needed, header + 16, 4);
    EXPECT_EQ(n, 15u);
    EXPECT_EQ(needed, 216u);

    std::uint8_t full[216] = {1};
    std::memcpy(full + 12, &needed, 4);
    ASSERT_EQ(info_capabilities(&control, reinterpret_cast<std::uintptr_t>(full)), 0);
    std::uint32_t ids[15];
    std::memcpy(ids, full + 32, sizeof ids);
    std::uint64_t values[15];
    std::memcpy(values, full + 32 + 4 * 16, sizeof values);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(values[0], 3u);
    EXPECT_EQ(ids[9], 0u);  // 1003 needs a sector size: unknown
    EXPECT_EQ(values[7], 256u);
    EXPECT_EQ(values[14], 4194304u);
    std::uint8_t bad[32] = {2};
    EXPECT_EQ(info_capabilities(&control, reinterpret_cast<std::uintptr_t>(bad)), -22);
}

TEST_F(control_fixture, format_limits_fill_the_default_sector_size)
{
    std::uint8_t r[48] = {};
    ASSERT_EQ(info_format_limits(&control, reinterpret_cast<std::uintptr_t>(r)), 0);
    std::uint32_t sector;
    std::uint64_t largest, factory;
    std::memcpy(&sector, r, 4);
    std::memcpy(&largest, r + 16, 8);
    std::memcpy(&factory, r + 32, 8);
    EXPECT_EQ(sector, 512u);
    EXPECT_EQ(factory, 1600000ull * 1000000);
    EXPECT_EQ(largest, 1800000ull * 1000000);
}

TEST_F(control_fixture, bad_user_buffer_is_a_failed_copy)
{
    EXPECT_EQ(request(ioc_read, 4, 0, reinterpret_cast<std::uint32_t*>(8)), -14);
    EXPECT_EQ(request(ioc_read_write, 40, 21, reinterpret_cast<std::uint8_t*>(8)), -14);
}

}  // namespace
}  // namespace qvo::driver::test
