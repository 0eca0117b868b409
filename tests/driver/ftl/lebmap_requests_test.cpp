// The control requests over the LEB map and the media event log, sent
// through the request table as the device library sends them: write, state,
// deferral, reset, forget, events and the log query; and the refusal of
// media-changing requests while a client owns the card.
#include <gtest/gtest.h>

#include <vector>

#include "driver/control/control_ioctl.h"
#include "driver/ftl/mel.h"
#include "media_card_fixture.h"
#include "platform/kernel/user_copy.h"
#include "../control/record_bytes.h"

namespace qvo::driver::test {
namespace {

struct lebmap_requests : media_card {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        control.pd = pd();
    }
    int ask(std::uint32_t dir, std::uint32_t size, std::uint32_t nr,
            std::vector<std::uint8_t>& record) {
        auto address = reinterpret_cast<std::uintptr_t>(record.data());
        control_user_span_set(address, record.size());
        int rc = control_ioctl(&control, veltra_ioc(dir, size, nr), address);
        control_user_span_clear();
        return rc;
    }
    int bare(std::uint32_t nr) {
        std::vector<std::uint8_t> none(8, 0);
        return ask(ioc_none, 0, nr, none);
    }
    int state(std::uint32_t channel, std::uint32_t* present) {
        std::vector<std::uint8_t> r(8, 0xEE);
        mgmt_put<std::uint32_t>(r.data(), 0, channel);
        int rc = ask(ioc_read_write, 8, 41, r);
        *present = mgmt_get<std::uint32_t>(r.data(), 4);
        return rc;
    }
    int defer(std::int32_t value) {
        std::vector<std::uint8_t> r(4, 0);
        mgmt_put<std::int32_t>(r.data(), 0, value);
        return ask(ioc_write, 4, 6, r);
    }
    int event(std::uint32_t leb, std::uint32_t kind, unsigned chip) {
        std::vector<std::uint8_t> r(mel_event_record_bytes, 0);
        mgmt_put<std::uint32_t>(r.data(), 0, leb);
        mgmt_put<std::uint32_t>(r.data(), 4, kind);
        if (kind == 5) {
            for (unsigned i = 0; i < 480; ++i) mgmt_put<std::int16_t>(r.data(), 8 + 2 * i, -1);
            mgmt_put<std::int16_t>(r.data(), 8 + 2 * chip, 1);
        } else {
            mgmt_put<std::uint32_t>(r.data(), 16, 1);
        }
        mgmt_put<std::uint64_t>(r.data(), 968, ~0ull);
        return ask(ioc_write, mel_event_record_bytes, 4, r);
    }

    card_control control;
};

TEST_F(lebmap_requests, write_state_forget_and_reset) {
    std::uint32_t present = 9;
    ASSERT_EQ(state(0, &present), 0);
    EXPECT_EQ(present, 0u);
    EXPECT_EQ(state(1, &present), -22) << "channel 1";
    EXPECT_TRUE(logged("Channel number too high"));

    ASSERT_EQ(bare(15), 0);
    ASSERT_EQ(state(0, &present), 0);
    EXPECT_EQ(present, 1u);

    ASSERT_EQ(bare(147), 0);
    ASSERT_EQ(state(0, &present), 0);
    EXPECT_EQ(present, 0u);
    EXPECT_EQ(map()->copy_leb[0], lebmap_no_leb);

    ASSERT_EQ(bare(15), 0);
    ASSERT_EQ(event(20, 5, 1), 0);
    ASSERT_EQ(bare(7), 0);
    EXPECT_EQ(map()->entity_count, 0u);
    EXPECT_EQ(leb(20)->bank_layouts[0].saved_mask & 2u, 2u) << "reset gives every pad back";
    ASSERT_EQ(state(0, &present), 0);
    EXPECT_EQ(present, 0u);
}

TEST_F(lebmap_requests, deferred_events_reach_the_media_when_deferral_ends) {
    ASSERT_EQ(bare(15), 0);
    ASSERT_EQ(defer(1), 0);
    ASSERT_EQ(event(21, 5, 2), 0);
    const std::uint16_t written = map()->pages_written[0];
    ASSERT_EQ(defer(0), 0);
    EXPECT_GT(map()->pages_written[0], written);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(leb(21)->bank_layouts[0].saved_mask & 4u, 0u);
}

TEST_F(lebmap_requests, the_query_tells_a_short_buffer_what_it_needs) {
    ASSERT_EQ(bare(15), 0);
    ASSERT_EQ(event(22, 5, 3), 0);
    const std::uint64_t total = lebmap_chain_bytes(map()) + mel_query_header_bytes;
    std::vector<std::uint8_t> r(total, 0);
    mgmt_put<std::uint32_t>(r.data(), 0, static_cast<std::uint32_t>(total - 1));
    EXPECT_EQ(ask(ioc_read_write, 8, 14, r), -28);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 0), total + 4096);
    mgmt_put<std::uint32_t>(r.data(), 0, static_cast<std::uint32_t>(total));
    ASSERT_EQ(ask(ioc_read_write, 8, 14, r), 0);
    EXPECT_EQ(mgmt_get<std::uint32_t>(r.data(), 0), total);
    EXPECT_EQ(mgmt_get<std::uint16_t>(r.data(), 165), 5);
    // A size larger than the caller's real buffer cannot make the driver
    // write past it.
    std::vector<std::uint8_t> small(16, 0);
    mgmt_put<std::uint32_t>(small.data(), 0, 1u << 20);
    EXPECT_EQ(ask(ioc_read_write, 8, 14, small), -14);
}

TEST_F(lebmap_requests, media_changes_are_refused_while_a_client_owns_the_card) {
    ASSERT_EQ(bare(15), 0);
    bdev()->client_kind = 1;
    EXPECT_EQ(bare(7), -16);
    EXPECT_EQ(bare(15), -16);
    EXPECT_EQ(bare(147), -16);
    EXPECT_EQ(event(23, 5, 1), -16);
    EXPECT_EQ(event(23, 6, 0), 0) << "upset counts retire nothing";
    EXPECT_TRUE(lebmap_present_clean(nd()));
    // The holder of the ioctl lock may.
    nd()->ioctl_lock_count = 1;
    nd()->ioctl_lock_owner = qvo::kernel::user_process_current_pid();
    EXPECT_EQ(event(23, 5, 1), 0);
    nd()->ioctl_lock_count = 0;
    nd()->ioctl_lock_owner = -1;
    bdev()->client_kind = 0;
}

}  // namespace
}  // namespace qvo::driver::test
