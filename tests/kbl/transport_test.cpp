// Request numbering, control codes, Win32 errors, path forms and the request
// pattern over a fake driver.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "kbl/control_device.h"
#include "kbl/fake_driver.h"
#include "kbl/ioctl_code.h"

namespace kbl {
namespace {

TEST(ioctl_code, requests_and_control_codes) {
    struct row {
        ioc_dir dir;
        std::uint32_t nr, size, request, code;
    };
    const row rows[] = {
        {ioc_both, 31, 88, 0xC058681F, 0x68E07F},
        {ioc_write, 55, 4320, 0x50E06837, 0x6860DF},
        {ioc_read, 23, 8, 0x80086817, 0x68A05F},
        {ioc_none, 7, 0, 0x00006807, 0x68201F},
        {ioc_both, 1, 320, 0xC1406801, 0x68E007},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ioc(r.dir, r.nr, r.size), r.request) << r.nr;
        EXPECT_EQ(ioc_nr(r.request), r.nr);
        EXPECT_EQ(ioc_size(r.request), r.size);
        EXPECT_EQ(control_code(r.request), r.code) << r.nr;
    }
    // The size field holds 14 bits: a larger record cannot be numbered.
    EXPECT_EQ(ioc_size(ioc(ioc_read, 1, 0x4000)), 0u);
}

TEST(win32_errors, map_to_errno_and_set_it) {
    struct row {
        std::uint32_t win32;
        int err;
    };
    const row rows[] = {{0, 0},       {1, ENOTTY},  {2, ENXIO},     {5, EACCES},   {6, EBADF},  {8, ENOMEM},
                        {13, EFAULT}, {19, EROFS},  {22, EIO},      {38, EFBIG},   {87, EINVAL}, {121, EAGAIN},
                        {122, E2BIG}, {170, EBUSY}, {998, EFAULT},  {1117, EPERM}, {1168, ENOENT},
                        {1450, ENOMEM}, {1785, EBADF}, {0x4007, 7}, {0x4FFF, 0xFFF}, {0x5000, EIO}, {999, EIO}};
    for (const auto& r : rows) {
        errno = 12345;
        EXPECT_EQ(errno_from_win32(r.win32), -r.err) << r.win32;
        EXPECT_EQ(errno, r.err) << r.win32;
    }
}

TEST(control_paths, forms_are_normalised_before_the_open) {
    test::fake_driver driver;
    driver.add_card(3);
    EXPECT_GE(open_device_path("/dev/zdv3", open_read_write), 0);
    EXPECT_GE(open_device_path("\\\\.\\ZDV3", open_read_write), 0);
    EXPECT_LT(open_device_path("zdv3", open_read_write), 0);
    const std::string long_rest(252, '9');
    errno = 0;
    EXPECT_EQ(open_device_path(("/dev/zdv" + long_rest).c_str(), open_read_write), -1);
    EXPECT_EQ(errno, E2BIG);
    open_device_path(("/dev/zdv" + long_rest.substr(1)).c_str(), open_read_write);
    const auto& names = driver.opened_names();
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "\\\\.\\zdv3");
    EXPECT_EQ(names[1], "\\\\.\\ZDV3");
    EXPECT_EQ(names[2], "zdv3");
    EXPECT_EQ(names[3].size(), 7u + 251u);
}

TEST(control_devices, open_needs_an_api_answer_and_close_waits_for_channels) {
    test::fake_driver driver;
    driver.add_card(0);
    auto& broken = driver.add_card(1);
    broken.fail(31, 22);
    errno = 0;
    EXPECT_EQ(open_control_device(1), nullptr);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(broken.open_handles, 0);  // the handle opened for it is closed
    EXPECT_EQ(open_control_device(7), nullptr);
    EXPECT_EQ(errno, ENXIO);

    control_device* device = open_control_device(0);
    ASSERT_NE(device, nullptr);
    driver.card(0).answer(1, test::record_builder(320).at<std::uint16_t>(32, 1500));
    ll_channel* channel = ll_channel_open(device);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(get<std::uint16_t>(channel->geometry, 0), 1500);
    EXPECT_EQ(close_control_device(device), -1);
    EXPECT_EQ(errno, EBUSY);
    ll_channel_close(channel);
    EXPECT_EQ(close_control_device(device), 0);
    EXPECT_EQ(driver.open_handles(), 0);
}

TEST(request_pattern, an_unknown_request_is_followed_by_the_api_query) {
    test::fake_driver driver;
    auto& card = driver.add_card(0);
    control_device* device = open_control_device(0);
    ASSERT_NE(device, nullptr);
    card.codes.clear();
    std::uint8_t record[16] = {};
    EXPECT_EQ(request(device->handle, req::get_timestamps, record), -ENOTTY);
    EXPECT_EQ(errno, ENOTTY);
    ASSERT_EQ(card.codes.size(), 2u);
    EXPECT_EQ(card.codes[0], control_code(req::get_timestamps));
    EXPECT_EQ(card.codes[1], control_code(req::get_names));

    card.fail(116, 170);
    EXPECT_EQ(request(device->handle, req::get_timestamps, record), -EBUSY);
    EXPECT_EQ(card.codes.size(), 3u);  // no follow-up for other failures
    close_control_device(device);
}

TEST(request_pattern, api_version_and_probe) {
    test::fake_driver driver;
    auto& card = driver.add_card(0);
    control_device* device = open_control_device(0);
    ASSERT_NE(device, nullptr);
    struct row {
        std::uint32_t major, minor;
        bool compatible;
    };
    for (const row& r : {row{113, 1, false}, row{113, 2, true}, row{113, 3, true}, row{112, 9, false}}) {
        card.api_major = r.major;
        card.api_minor = r.minor;
        EXPECT_EQ(query_ioctl_api_version(device->handle), r.compatible) << r.major << "." << r.minor;
    }
    close_control_device(device);
    EXPECT_EQ(probe_control_path("\\\\.\\zdv0"), 0);
    card.kind = 1;
    EXPECT_EQ(probe_control_path("\\\\.\\zdv0"), 1);
    EXPECT_EQ(probe_control_path("\\\\.\\zdv9"), 2);
}

TEST(file_names, keep_name_and_extension) {
    struct row {
        const char* path;
        const char* name;
    };
    for (const row& r : {row{"\\\\.\\zdv0", "zdv0"}, row{"/dev/zdv12", "zdv12"}, row{"zdv3", "zdv3"},
                         row{"C:\\dir\\x.txt", "x.txt"}}) {
        std::string copy = r.path;
        EXPECT_STREQ(file_name_of_path(copy.data()), r.name);
    }
}

}  // namespace
}  // namespace kbl
