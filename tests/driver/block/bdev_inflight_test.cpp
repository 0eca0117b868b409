// Many block requests in flight at once, from several threads: writes
// (appends, which wait for no completion record) and reads of unwritten
// sectors (zero fills, likewise) finish only after the card has moved their
// data, so no buffer goes back to its owner while the card still reads or
// writes it, and what each thread wrote reads back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bdev_card_fixture.h"

namespace qvo::driver::test {
namespace {

TEST_F(bdev_card, requests_of_many_threads_in_flight_together_move_their_data_before_they_finish) {
    ASSERT_EQ(format(512, 1000000), 0);
    ASSERT_EQ(attach(), 0);
    constexpr unsigned threads = 32, rounds = 80, run = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (unsigned i = 0; i < rounds && failures.load() == 0; ++i) {
                // Fresh buffers each round: one the card still reads or
                // writes after its request finished is freed memory.
                const std::uint64_t lba = t * 10000 + i * run;
                auto data = std::make_unique<std::vector<std::uint8_t>>(pattern(lba, run, 5));
                if (write(lba, *data) != 0) ++failures;
                data.reset();
                auto zeros = std::make_unique<std::vector<std::uint8_t>>();
                if (read(500000 + t * 10000 + i * 64, 64, zeros.get()) != 0 ||
                    *zeros != std::vector<std::uint8_t>(64 * 512, 0))
                    ++failures;
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(logged("DMA fault"));
    EXPECT_NE(nd()->channel_state.load(), channel_state_failed);
    for (unsigned t = 0; t < threads; ++t)
        for (unsigned i = 0; i < rounds; i += 7) {
            const std::uint64_t lba = t * 10000 + i * run;
            EXPECT_EQ(read(lba, run), pattern(lba, run, 5)) << lba;
        }
}

}  // namespace
}  // namespace qvo::driver::test
