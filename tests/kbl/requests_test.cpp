// Fixed driver requests: records as sent and what is handed back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kbl/control_device.h"
#include "kbl/fake_driver.h"
#include "kbl/requests.h"

namespace kbl {
namespace {

class requests : public ::testing::Test {
protected:
    void SetUp() override {
        card = &driver.add_card(0);
        device = open_control_device(0);
        ASSERT_NE(device, nullptr);
        handle = device->handle;
        card->codes.clear();
        card->lengths.clear();
    }
    void TearDown() override { close_control_device(device); }
    test::fake_driver driver;
    test::fake_card* card = nullptr;
    control_device* device = nullptr;
    std::int32_t handle = -1;
};

TEST_F(requests, the_ioctl_lock_commands) {
    std::int32_t holder = -1;
    card->handlers[51] = [&holder](std::uint8_t* r, std::uint32_t) {
        switch (get<std::uint32_t>(r, 0)) {
        case 1:
            if (holder != -1) return 170u;
            holder = get<std::int32_t>(r, 4);
            return 0u;
        case 0: holder = -1; return 0u;
        case 2:
            put<std::int32_t>(r, 4, holder);
            return holder == -1 ? 0u : 170u;
        case 3: holder = -1; return 0u;
        default: return 87u;
        }
    };
    EXPECT_EQ(ioctl_lock_acquire(handle, 4242), 0);
    EXPECT_EQ(ioctl_lock_acquire(handle, 7), -EBUSY);
    std::int32_t owner = 0;
    EXPECT_EQ(ioctl_lock_query(handle, &owner), -EBUSY);
    EXPECT_EQ(owner, 4242);
    EXPECT_EQ(ioctl_lock_clear(handle), 0);
    EXPECT_EQ(ioctl_lock_query(handle, &owner), 0);
    EXPECT_EQ(owner, -1);
}

TEST_F(requests, a_failed_lebmap_reset_sends_no_hold) {
    card->fail(7, 87);
    EXPECT_EQ(ioctl_nr7(handle), -EINVAL);
    EXPECT_EQ(card->asked.count(6), 0u);
    card->answer(7, {});
    card->handlers[6] = [](std::uint8_t* r, std::uint32_t) { return get<std::uint32_t>(r, 0) == 1 ? 0u : 87u; };
    EXPECT_EQ(ioctl_nr7(handle), 0);
    EXPECT_EQ(card->asked[6], 1);
    EXPECT_EQ(card->codes[1], control_code(ioc(ioc_none, 7, 0)));
}

TEST_F(requests, good_leb_counts_and_their_failures) {
    card->handlers[114] = [](std::uint8_t* r, std::uint32_t) {
        const std::uint32_t first = get<std::uint16_t>(r, 4), count = get<std::uint32_t>(r, 8);
        if (first >= 100) return 87u;
        put<std::uint32_t>(r, 12, std::min<std::uint32_t>(count, 100 - first));
        return 0u;
    };
    EXPECT_EQ(count_good_lebs(handle, 90, 50), 10);
    EXPECT_EQ(count_good_lebs(handle, 100, 1), -EINVAL);
}

TEST_F(requests, regulation_levels_and_summary) {
    struct row {
        std::uint32_t raw, level;
    };
    for (const row& r : {row{0, 0}, row{1, 10}, row{1999, 10}, row{2000, 20}, row{9999, 20}, row{10000, 30}})
        EXPECT_EQ(regulation_level(r.raw), r.level) << r.raw;
    card->answer(134, test::record_builder(96).at<std::uint32_t>(0, 1500).at<std::uint64_t>(16, 9)
                          .at<std::uint32_t>(56, 1).at<std::uint32_t>(64, 25000));
    write_regulation summary{};
    summary.lifespan.level = 77;
    ASSERT_EQ(read_write_regulation(handle, &summary), 0);
    EXPECT_FLOAT_EQ(summary.total.average_pct, 1.5f);
    EXPECT_EQ(summary.total.update_count, 9u);
    EXPECT_EQ(summary.power.state, 1u);
    EXPECT_EQ(summary.thermal.level, 30u);
    EXPECT_EQ(summary.lifespan.level, 77u);  // left as the caller set it
}

TEST_F(requests, media_event_records) {
    std::vector<std::uint8_t> sent;
    card->handlers[4] = [&sent](std::uint8_t* r, std::uint32_t n) {
        sent.assign(r, r + n);
        return 0u;
    };
    std::uint8_t blocks[960];
    std::memset(blocks, 0xFF, sizeof(blocks));
    ASSERT_EQ(ioctl_mel_inject(handle, "firstname9", "b", 12, blocks, nullptr, true), 0);
    ASSERT_EQ(sent.size(), 1016u);
    EXPECT_EQ(get<std::uint32_t>(sent.data(), 0), 12u);
    EXPECT_EQ(get<std::uint32_t>(sent.data(), 4), 5u);
    EXPECT_EQ(get<std::uint64_t>(sent.data(), 968), ~0ull);
    EXPECT_EQ(std::memcmp(sent.data() + 992, "firstnam", 8), 0);  // cut, no NUL
    EXPECT_EQ(sent[1000], 'b');
    EXPECT_EQ(sent[1001], 0);
    EXPECT_EQ(sent[1008], 1);
    const mel_location where{5, 6, 7};
    ASSERT_EQ(ioctl_mel_inject_init_failure(handle, 1, 2, 3, &where, false), 0);
    EXPECT_EQ(get<std::uint32_t>(sent.data(), 0), 0u);
    EXPECT_EQ(get<std::uint32_t>(sent.data(), 16), 3u);
    EXPECT_EQ(get<std::uint64_t>(sent.data(), 968), 5u);
}

TEST_F(requests, the_event_log_buffer_grows_until_it_fits) {
    auto log_size = std::make_shared<std::uint32_t>(100);
    auto grown = std::make_shared<bool>(false);
    card->handlers[14] = [log_size, grown](std::uint8_t* r, std::uint32_t length) {
        const std::uint32_t asked = get<std::uint32_t>(r, 0);
        if (asked != length) return 87u;  // the buffer's real size reaches the driver
        if (asked < *log_size) {
            put<std::uint32_t>(r, 0, *log_size + 16);
            if (!*grown) *log_size += 5000;  // the log grows once between two rounds
            *grown = true;
            return 0x4000u + 28;
        }
        std::memset(r + 4, 0xAB, *log_size - 4);
        return 0u;
    };
    std::uint8_t* log = mel_get_log(handle);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log[4], 0xAB);
    std::free(log);
    EXPECT_EQ(card->asked[14], 3);
    for (std::uint32_t length : card->lengths) EXPECT_EQ(length, 8u);

    card->fail(14, 5);
    errno = 0;
    EXPECT_EQ(mel_get_log(handle), nullptr);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(requests, detach_readiness_is_written_only_on_success) {
    std::uint8_t ready = 9;
    card->fail(151, 170);
    EXPECT_EQ(ioctl_nr151(handle, &ready), -EBUSY);
    EXPECT_EQ(ready, 9);
    card->answer(151, {1, 0, 0, 0});
    EXPECT_EQ(ioctl_nr151(handle, &ready), 0);
    EXPECT_EQ(ready, 1);
    card->answer(149, {});
    EXPECT_EQ(ioctl_attach(handle, 0x9), 0);
    EXPECT_EQ(card->codes.back(), control_code(ioc(ioc_write, 149, 4)));
}

}  // namespace
}  // namespace kbl
