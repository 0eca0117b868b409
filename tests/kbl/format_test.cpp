// The format operation: derived sizes, validation refusals, and the run's
// request and polling, over the in-memory driver.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "card_records.h"
#include "device_fixture.h"
#include "kbl/record.h"

namespace kbl::test {
namespace {

constexpr std::uint64_t factory_bytes = 1'250'000'000;
constexpr std::uint64_t largest_bytes = 1'400'000'000;

class format_op : public typical_device {
protected:
    void SetUp() override {
        typical_device::SetUp();
        detached(card());
        fresh();
    }
    void TearDown() override {
        kbl_destroy(&f, nullptr);
        typical_device::TearDown();
    }
    // A detached card that answers the format's questions.
    static void detached(fake_card& c) {
        c.answer(21, state_record(1));
        c.handlers[74] = [](std::uint8_t* r, std::uint32_t) {
            if (get<std::uint32_t>(r, 0) == 0) put<std::uint32_t>(r, 0, 512);
            put<std::uint64_t>(r, 16, largest_bytes);
            put<std::uint64_t>(r, 32, factory_bytes);
            r[40] = 0;
            return 0u;
        };
        c.answer(110, record_builder(16).at<std::uint64_t>(0, 1ull << 40));
        c.answer(
            77,
            record_builder(48).at<std::uint16_t>(0, 1).at<std::uint32_t>(24, 512).at<std::uint64_t>(
                32, 1000));
        c.answer(11, record_builder(4));
        c.answer(115, record_builder(8));  // the NV-data scan ran
    }
    kbl_handle* make() {
        kbl_destroy(&f, nullptr);
        EXPECT_EQ(kbl_nmx_format_create(h, &f, nullptr), 0u);
        return f;
    }
    kbl_handle* f = nullptr;
};

TEST_F(format_op, a_new_format_takes_the_devices_defaults) {
    make();
    qvo_error e{};
    EXPECT_EQ(kbl_nmx_format_size_bytes(f, &e), factory_bytes) << e.message;
    EXPECT_EQ(kbl_nmx_format_size_pct(f, &e), 100u);
    EXPECT_EQ(kbl_nmx_format_sector_size_bytes(f, &e), 512u);
    EXPECT_EQ(kbl_nmx_format_eb_index_type(f, &e), 1u);
    EXPECT_EQ(kbl_nmx_format_sparse_size_sectors(f, &e), 1ull << 48);
    EXPECT_EQ(kbl_nmx_format_sector_size_multiplier(f, &e), 8u);
    EXPECT_EQ(kbl_nmx_format_validate(f, &e), 0u) << e.message;
}

TEST_F(format_op, size_in_bytes_and_percent_follow_each_other) {
    make();
    qvo_error e{};
    ASSERT_EQ(kbl_nmx_format_set_size_pct(f, 50, &e), 0u);
    EXPECT_EQ(kbl_nmx_format_size_bytes(f, &e), factory_bytes / 2);
    ASSERT_EQ(kbl_nmx_format_set_size_bytes(f, 1'000'000'000, &e), 0u);
    EXPECT_EQ(kbl_nmx_format_size_pct(f, &e), 80u);
    // Below one gigabyte is refused and the old size stays.
    EXPECT_EQ(kbl_nmx_format_set_size_bytes(f, 999'999'999, &e), 40u);
    EXPECT_STREQ(e.message,
                 "Minimum format size is 1 GByte.  Try again, specifying a larger format size.");
    EXPECT_EQ(kbl_nmx_format_size_bytes(f, &e), 1'000'000'000u);
    // Overformatting measures the percentage against the larger size.
    ASSERT_EQ(kbl_nmx_format_set_size_pct(f, 100, &e), 0u);
    ASSERT_EQ(kbl_nmx_format_set_size_mode(f, 11, &e), 0u);
    EXPECT_EQ(kbl_nmx_format_size_bytes(f, &e), largest_bytes);
}

struct refusal {
    const char* what;
    std::function<void(kbl_handle*)> set;
    std::uint64_t code;
    const char* message;
};

TEST_F(format_op, validation_refuses_impossible_settings) {
    const refusal cases[] = {
        {"sector below minimum",
         [](kbl_handle* x) { kbl_nmx_format_set_sector_size_bytes(x, 256, nullptr); }, 45,
         "Sector size 256 bytes is out of range.  Sector size must be between 512 and 4096 bytes."},
        {"sector above maximum",
         [](kbl_handle* x) { kbl_nmx_format_set_sector_size_bytes(x, 8192, nullptr); }, 45,
         "Sector size 8192 bytes is out of range.  Sector size must be between 512 and 4096 "
         "bytes."},
        {"sector not a power of two",
         [](kbl_handle* x) { kbl_nmx_format_set_sector_size_bytes(x, 1536, nullptr); }, 44,
         "Sector size 1536 bytes is not a power of two."},
        {"size above the default",
         [](kbl_handle* x) { kbl_nmx_format_set_size_bytes(x, 1'300'000'000, nullptr); }, 39,
         "Proposed format size 1.300 GBytes is larger than the default size 1.250 GBytes.  Try "
         "again, "
         "specifying a valid format size."},
        {"sparse above 2^48",
         [](kbl_handle* x) {
             kbl_nmx_format_set_sparse_size_sectors(x, (1ull << 48) + 1, nullptr);
         },
         5001, nullptr},
        {"persistent trim without fast rescan",
         [](kbl_handle* x) {
             kbl_nmx_format_set_ptrim_available(x, 1, nullptr);
             kbl_nmx_format_set_eb_index_type(x, 0, nullptr);
         },
         91, "Fast rescan support is required to support requested features."},
    };
    for (const auto& c : cases) {
        make();
        c.set(f);
        qvo_error e{};
        EXPECT_EQ(kbl_nmx_format_validate(f, &e), c.code) << c.what << ": " << e.message;
        if (c.message) {
            EXPECT_STREQ(e.message, c.message) << c.what;
        }
    }
}

TEST_F(format_op, unsupported_targets_are_refused_when_set) {
    make();
    qvo_error e{};
    EXPECT_EQ(kbl_nmx_format_set_target(f, 1, &e), 19u);
    EXPECT_EQ(kbl_nmx_format_set_create_pstore(f, 1, &e), 19u);
    EXPECT_EQ(kbl_nmx_format_validate(f, &e), 0u) << e.message;
}

TEST_F(format_op, only_a_detached_idle_device_may_be_formatted) {
    const struct {
        std::uint32_t driver_state;
        std::uint64_t code;
    } cases[] = {{6, 24}, {2, 24}, {7, 24}, {10, 8}};
    for (const auto& c : cases) {
        card().answer(21, state_record(c.driver_state));
        make();
        qvo_error e{};
        EXPECT_EQ(kbl_nmx_format_validate(f, &e), c.code) << "driver state " << c.driver_state;
    }
    card().answer(21, state_record(1, true));
    make();
    EXPECT_EQ(kbl_nmx_format_validate(f, nullptr), 8u);
}

TEST_F(format_op, a_device_without_a_lock_channel_has_no_sector_multiplier) {
    card().fail(1, 50);  // the channel's geometry cannot be read
    make();
    qvo_error e{};
    EXPECT_NE(kbl_nmx_format_validate(f, &e), 0u);
    EXPECT_FALSE(kbl_nmx_format_has_sector_size_multiplier(f, nullptr));
}

TEST_F(format_op, a_device_reporting_no_largest_size_gives_no_percentage) {
    card().handlers[74] = [](std::uint8_t* r, std::uint32_t) {
        put<std::uint32_t>(r, 0, 512);
        return 0u;
    };
    make();
    ASSERT_EQ(kbl_nmx_format_set_size_bytes(f, 1'200'000'000, nullptr), 0u);
    qvo_error e{};
    EXPECT_EQ(kbl_nmx_format_size_pct(f, &e), 0u);
    EXPECT_NE(e.code, 0u);
    EXPECT_NE(kbl_nmx_format_validate(f, nullptr), 0u);
}

// A driver that formats: the request is kept, the state word shows the
// format for a few polls, and the format information then carries the UUID.
struct format_driver {
    std::vector<std::uint8_t> request;
    std::atomic<int> polls{0};
    bool write_uuid = true;
};

void formatting_card(fake_card& c, const std::shared_ptr<format_driver>& fd) {
    c.handlers[75] = [fd](std::uint8_t* r, std::uint32_t n) {
        fd->request.assign(r, r + n);
        fd->polls = 3;
        return 0u;
    };
    c.handlers[21] = [fd](std::uint8_t* r, std::uint32_t n) {
        auto rec = state_record(fd->polls > 0 ? 6 : 1).bytes;
        if (fd->polls > 0) put<std::int32_t>(rec.data(), 12, 40);
        std::memcpy(r, rec.data(), std::min<std::size_t>(n, rec.size()));
        if (fd->polls > 0) --fd->polls;
        return 0u;
    };
    c.handlers[77] = [fd](std::uint8_t* r, std::uint32_t) {
        put<std::uint16_t>(r, 0, 1);
        put<std::uint32_t>(r, 24, 512);
        if (fd->write_uuid && fd->request.size() >= 32)
            std::memcpy(r + 8, fd->request.data() + 16, 16);
        return 0u;
    };
}

TEST_F(format_op, the_run_sends_the_settings_and_waits_for_the_format) {
    auto fd = std::make_shared<format_driver>();
    formatting_card(card(), fd);
    make();
    ASSERT_EQ(kbl_nmx_format_set_sector_size_bytes(f, 4096, nullptr), 0u);
    ASSERT_EQ(kbl_nmx_format_set_size_bytes(f, 1'200'000'000, nullptr), 0u);
    ASSERT_EQ(kbl_nmx_format_set_force(f, 1, nullptr), 0u);
    ASSERT_EQ(kbl_nmx_format_set_ptrim_available(f, 1, nullptr), 0u);
    ASSERT_EQ(kbl_op_start(f, nullptr), 0u);
    qvo_error e{};
    EXPECT_EQ(kbl_op_wait_for_result(f, &e), 0u) << e.message;
    EXPECT_EQ(kbl_op_get_progress_percent(f), 100u);
    ASSERT_EQ(fd->request.size(), 56u);
    const std::uint8_t* r = fd->request.data();
    EXPECT_EQ(get<std::uint32_t>(r, 0), 4096u);
    EXPECT_EQ(get<std::uint32_t>(r, 4), 1u);
    EXPECT_EQ(get<std::uint64_t>(r, 8), 1'200'000'000u / 4096);
    EXPECT_EQ(r[33], 1);  // full index
    EXPECT_EQ(r[34], 1);  // force
    EXPECT_EQ(r[36], 1);  // not sparse
    EXPECT_EQ(r[37], 1);  // persistent trim
    EXPECT_EQ(get<std::uint64_t>(r, 40), 1ull << 48);
    EXPECT_EQ(fd->polls.load(), 0);
}

TEST_F(format_op, a_format_that_did_not_take_is_a_failure) {
    auto fd = std::make_shared<format_driver>();
    fd->write_uuid = false;
    formatting_card(card(), fd);
    make();
    ASSERT_EQ(kbl_op_start(f, nullptr), 0u);
    qvo_error e{};
    EXPECT_NE(kbl_op_wait_for_result(f, &e), 0u);
}

TEST_F(format_op, a_refused_format_request_is_reported) {
    card().fail(75, 31);  // ERROR_GEN_FAILURE
    make();
    ASSERT_EQ(kbl_op_start(f, nullptr), 0u);
    qvo_error e{};
    EXPECT_NE(kbl_op_wait_for_result(f, &e), 0u);
    EXPECT_NE(e.message[0], '\0');
}

TEST_F(format_op, only_format_handles_take_format_calls) {
    qvo_error e{};
    EXPECT_EQ(kbl_nmx_format_validate(h, &e), 1u);
    kbl_handle* out = nullptr;
    EXPECT_EQ(kbl_nmx_format_create(nullptr, &out, &e), 1u);
    EXPECT_EQ(out, nullptr);
    make();
    EXPECT_EQ(kbl_nmx_format_size_bytes(h, &e), 0u);
    EXPECT_EQ(e.code, 20u);
}

}  // namespace
}  // namespace kbl::test
