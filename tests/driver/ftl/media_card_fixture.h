// A simulated card brought up by the driver with its channel threads
// running, so the flash translation layer's blocking media calls run as they
// do in the driver host; `restart` stops the channel and starts the same card
// again over the media it left, as the next start of the host would.
#pragma once

#include <gtest/gtest.h>

#include "driver/ctrl/channel.h"
#include "driver/ftl/lebmap.h"
#include "../ctrl/issue_fixture.h"

namespace qvo::driver::test {

struct media_card : issue_card {
    void start(qvo::card::card_description d = {}) {
        description = d;
        make_card(std::move(d));
        ASSERT_NO_FATAL_FAILURE(bring_up());
        ASSERT_EQ(channel_start(nd()), 0);
    }
    void restart() {
        channel_stop(nd());
        ctrl_release(ctrl);
        ctrl = nullptr;
        qvo::kernel::trace_capture_clear_for_test();
        start(description);
    }
    lebmap* map() { return lebmap_of(nd()); }
    leb_state* leb(std::uint32_t n) { return leb_get(nd(), n); }

    qvo::card::card_description description;
};

}  // namespace qvo::driver::test
