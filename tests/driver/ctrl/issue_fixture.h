// A simulated card brought up by the driver with its real request pipeline
// (queues, erase-block tables, request pool, issue path). The channel
// threads are not started: `pump` plays the worker (ring drains and forced
// service passes) while a caller's thread waits in the blocking builders,
// so every step is the driver's own and nothing else writes to the card.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "ctrl_fixture.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_issue.h"
#include "driver/card/pipeline_load.h"
#include "driver/ctrl/channel.h"
#include "driver/ctrl/channel_threads.h"
#include "driver/ctrl/intr_ring.h"

namespace qvo::driver::test {

// Bytes of a pattern no shift by whole sectors maps onto itself: every page
// of every block written with its own seed differs from every other, byte
// for byte.
inline std::vector<std::uint8_t> page_pattern(std::uint32_t bytes, std::uint32_t seed)
{
    std::vector<std::uint8_t> out(bytes);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

struct issue_card : card_under_test {
    issue_card() { loaded = pipeline_global_init() == 0; }
    ~issue_card() override
    {
        if (ctrl && nd()->threads.started)
            channel_stop(nd());
        if (ctrl) {
            ctrl_release(ctrl);
            ctrl = nullptr;
        }
        if (loaded)
            pipeline_global_fini();
    }

    // Brings the card up out of minimal mode.
    void bring_up()
    {
        ASSERT_TRUE(loaded);
        ASSERT_EQ(configure(), 0);
        ASSERT_EQ(pd()->minimal_mode_flags & 1, 0u) << "minimal mode 0x" << std::hex << pd()->minimal_mode_flags;
    }
    // Runs `call` on a thread of its own and plays the channel worker until
    // it returns (at most ten seconds of real time); its result.
    int pump(std::function<int()> call)
    {
        std::atomic<bool> done{false};
        int result = -1;
        std::thread caller([&] {
            result = call();
            done = true;
        });
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < limit) {
            intr_ring_poll_all(nd());
            channel_service_pass(nd(), true);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!done)
            nd()->channel_state = channel_state_failed;  // lets the caller's wait end
        while (!done) {
            channel_service_pass(nd(), true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        caller.join();
        return result;
    }
    nand_bdev* bdev() { return nand_bdev_of(nd()); }
    nand_issue* issue() { return nand_issue_find(nd()); }
    std::uint32_t page_bytes(std::uint16_t block, std::uint32_t page)
    {
        return leb_get(nd(), block)->bank_layouts[page % bdev()->geo.banks].data_bytes;
    }

    bool loaded = false;
};

}  // namespace qvo::driver::test
