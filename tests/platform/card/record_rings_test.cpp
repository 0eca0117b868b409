// The card's completion record rings and its interrupt thread, driven
// through the card's registers the way the driver drives them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/card/sim_card.h"
#include "support/dma_mapping.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::card {
namespace {

constexpr std::uint32_t empty = 0xFFAA55FF;
constexpr std::uint32_t trailer = 0x00C0FFEE;
using post_result = record_rings::post_result;

// A card and three host rings; the helpers are the driver's register steps.
// `number` tells cards alive at once apart (each has its own media folder).
struct card_rings {
    explicit card_rings(unsigned number = 0) : card(default_card_description(number))
    {
        for (std::size_t q = 0; q < std::size(host); ++q) {
            host[q].assign(record_rings::slots, empty);
            mappings[q].map(host[q]);
        }
    }
    virtual ~card_rings() { card.disconnect_interrupts(); }

    void queue_reg(unsigned q, std::uint32_t offset, std::uint32_t value)
    {
        card.write32(0, 0x4000 + 512ull * q + offset, value);
    }
    // What the driver does before it expects records: ring address, enable.
    void give_ring(unsigned q)
    {
        auto bus = reinterpret_cast<std::uintptr_t>(host[q].data());
        queue_reg(q, 0x30, static_cast<std::uint32_t>(bus));
        queue_reg(q, 0x34, static_cast<std::uint32_t>(static_cast<std::uint64_t>(bus) >> 32));
        queue_reg(q, 0x00, 1);
    }
    void connect()
    {
        card.connect_interrupts([this](unsigned vector) {
            std::lock_guard lock(mutex);
            vectors.push_back(vector);
            seen.notify_all();
        });
    }
    // Waits (bounded) for `count` deliveries; the vectors seen so far.
    std::vector<unsigned> wait_vectors(std::size_t count)
    {
        std::unique_lock lock(mutex);
        seen.wait_for(lock, std::chrono::seconds(10), [&] { return vectors.size() >= count; });
        return vectors;
    }
    // Gives the interrupt thread the chance to deliver what it would.
    std::vector<unsigned> settle()
    {
        for (int i = 0; i < 50; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(mutex);
        return vectors;
    }

    sim_card card;
    std::vector<std::uint32_t> host[3];
    qvo::test::dma_mapping mappings[3];
    std::mutex mutex;
    std::condition_variable seen;
    std::vector<unsigned> vectors;
};

struct ring_fixture : ::testing::Test, card_rings {};

TEST_F(ring_fixture, records_follow_each_other_in_the_ring)
{
    give_ring(1);
    EXPECT_EQ(test_hooks(card).post_record_for_test(1, {0x5B}), post_result::posted);
    EXPECT_EQ(test_hooks(card).post_record_for_test(1, {0x68, 0x1200, 7, trailer}), post_result::posted);
    const std::vector<std::uint32_t> expected = {0x5B, 0x68, 0x1200, 7, trailer, empty};
    EXPECT_EQ(std::vector<std::uint32_t>(host[1].begin(), host[1].begin() + 6), expected);
    EXPECT_EQ(host[0][0], empty);  // other queues' rings untouched
}

TEST_F(ring_fixture, records_wrap_at_the_ring_end_as_the_driver_consumes)
{
    give_ring(0);
    std::vector<std::uint32_t> big(1000, 1);
    // Fill most of the ring, consuming as the driver would, then cross the end.
    std::uint32_t written = 0;
    while (written + 1000 <= record_rings::slots - 500) {
        ASSERT_EQ(test_hooks(card).post_record_for_test(0, big), post_result::posted);
        queue_reg(0, 0x28, 1000);
        written += 1000;
    }
    std::vector<std::uint32_t> record(1000);
    for (std::uint32_t i = 0; i < record.size(); ++i)
        record[i] = 0x100 + i;
    ASSERT_EQ(test_hooks(card).post_record_for_test(0, record), post_result::posted);
    for (std::uint32_t i = 0; i < record.size(); ++i)
        ASSERT_EQ(host[0][(written + i) % record_rings::slots], 0x100 + i) << i;
}

TEST_F(ring_fixture, a_ring_without_room_refuses_records_until_words_are_consumed)
{
    give_ring(0);
    std::vector<std::uint32_t> big(4096, 2);
    unsigned posted = 0;
    while (test_hooks(card).post_record_for_test(0, big) == post_result::posted)
        ++posted;
    EXPECT_EQ(posted, (record_rings::slots - record_rings::guard_words) / 4096);
    EXPECT_EQ(test_hooks(card).post_record_for_test(0, big), post_result::full);
    queue_reg(0, 0x28, 4096 | 0x80000000);  // consumed one record, still masked
    EXPECT_EQ(test_hooks(card).post_record_for_test(0, big), post_result::posted);
}

TEST_F(ring_fixture, no_record_is_written_without_a_live_ring)
{
    struct step {
        const char* name;
        void (*setup)(card_rings&);
    };
    const step steps[] = {
        {"no ring address", [](card_rings& f) { f.queue_reg(0, 0x00, 1); }},
        {"ring address cleared", [](card_rings& f) {
             f.give_ring(0);
             f.queue_reg(0, 0x30, 0);
             f.queue_reg(0, 0x34, 0);
         }},
        {"controller reset", [](card_rings& f) {
             f.give_ring(0);
             f.card.write32(0, sim_card::register_block + 0x1000, 0xFFFFFFFF);
         }},
        {"bus lost", [](card_rings& f) {
             f.give_ring(0);
             test_hooks(f.card).lose_bus_for_test();
         }},
    };
    for (const auto& s : steps) {
        card_rings f(1);
        s.setup(f);
        EXPECT_EQ(test_hooks(f.card).post_record_for_test(0, {0x5B}), post_result::no_ring) << s.name;
        EXPECT_EQ(f.host[0][0], empty) << s.name;
    }
}

TEST_F(ring_fixture, a_record_raises_its_queues_vector_while_unmasked)
{
    connect();
    give_ring(0);
    give_ring(2);
    test_hooks(card).post_record_for_test(2, {0x5B});
    EXPECT_EQ(wait_vectors(1), std::vector<unsigned>{2});
    test_hooks(card).post_record_for_test(0, {0x5B});
    EXPECT_EQ(wait_vectors(2), (std::vector<unsigned>{2, 0}));
}

TEST_F(ring_fixture, a_masked_queue_raises_nothing_until_unmasked_with_records_left)
{
    connect();
    give_ring(0);
    queue_reg(0, 0x28, 0x80000000);
    test_hooks(card).post_record_for_test(0, {0x5B});
    test_hooks(card).post_record_for_test(0, {0x5B});
    EXPECT_TRUE(settle().empty());
    EXPECT_EQ(host[0][1], 0x5Bu);  // the records are there all the same
    // The driver consumed one of the two and unmasks: one is still waiting.
    queue_reg(0, 0x28, 1);
    EXPECT_EQ(wait_vectors(1), std::vector<unsigned>{0});
    // Consuming the rest and unmasking raises nothing more.
    queue_reg(0, 0x28, 1);
    EXPECT_EQ(settle().size(), 1u);
}

TEST_F(ring_fixture, records_before_the_queue_starts_are_polled_and_its_start_raises)
{
    connect();
    auto bus = reinterpret_cast<std::uintptr_t>(host[0].data());
    queue_reg(0, 0x30, static_cast<std::uint32_t>(bus));
    queue_reg(0, 0x34, static_cast<std::uint32_t>(static_cast<std::uint64_t>(bus) >> 32));
    queue_reg(0, 0x00, 2);  // set up, not started
    EXPECT_EQ(test_hooks(card).post_record_for_test(0, {0x5B}), post_result::posted);
    EXPECT_EQ(host[0][0], 0x5Bu);
    EXPECT_TRUE(settle().empty());
    queue_reg(0, 0x00, 1);  // started with a record waiting
    EXPECT_EQ(wait_vectors(1), std::vector<unsigned>{0});
}

TEST_F(ring_fixture, an_all_ones_interrupt_mask_silences_every_queue)
{
    connect();
    give_ring(0);
    card.write32(0, sim_card::register_block + 0x2004, 0xFFFFFFFF);
    EXPECT_EQ(test_hooks(card).post_record_for_test(0, {0x5B}), post_result::posted);
    EXPECT_TRUE(settle().empty());
    card.write32(0, sim_card::register_block + 0x2004, 0);
    test_hooks(card).post_record_for_test(0, {0x5B});
    EXPECT_EQ(wait_vectors(1), std::vector<unsigned>{0});
}

TEST_F(ring_fixture, after_disconnect_the_sink_is_never_called)
{
    connect();
    give_ring(0);
    test_hooks(card).post_record_for_test(0, {0x5B});
    wait_vectors(1);
    card.disconnect_interrupts();
    std::uint64_t before = test_hooks(card).interrupts_delivered_for_test();
    test_hooks(card).post_record_for_test(0, {0x5B});
    EXPECT_EQ(settle().size(), 1u);
    EXPECT_EQ(test_hooks(card).interrupts_delivered_for_test(), before);
}

}  // namespace
}  // namespace qvo::card
