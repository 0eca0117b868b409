#include "driver/ctrl/pmp_link.h"

#include <gtest/gtest.h>

#include <vector>

#include "ctrl_fixture.h"
#include "platform/card/card_images.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

using bytes = std::vector<std::uint8_t>;

// A link whose port is a plain in-memory byte pipe: what the driver writes
// is kept; what the test queues is read back.
struct pipe_port {
    bytes written;
    bytes to_driver;
    std::size_t next = 0;

    static std::uint32_t read(void* context, std::uint64_t offset)
    {
        auto* p = static_cast<pipe_port*>(context);
        if (offset == ctrl_register_block + 0x1188)
            return p->next < p->to_driver.size() ? 0 : 1;
        if (offset == ctrl_register_block + 0x1180)
            return p->next < p->to_driver.size() ? static_cast<std::uint32_t>(p->to_driver[p->next++]) << 8 : 0;
        return 0;
    }
    static void write(void* context, std::uint64_t offset, std::uint32_t value)
    {
        if (offset == ctrl_register_block + 0x1180)
            static_cast<pipe_port*>(context)->written.push_back(static_cast<std::uint8_t>(value));
    }
};

struct link_fixture : card_under_test {
    link_fixture()
    {
        port_regs = ctrl_regs{&port, pipe_port::read, pipe_port::write};
        link.regs = &port_regs;
        link.own = pmp_addr{3, {1, 1, 3}};
    }
    void feed(const bytes& wire)
    {
        for (auto b : wire)
            pmp_rx_byte(&link, b);
    }
    pipe_port port;
    ctrl_regs port_regs;
    pmp_link link;
    std::mutex mutex;
};

TEST_F(link_fixture, frame_is_stuffed_and_checksummed_over_unstuffed_bytes)
{
    const std::uint8_t header[3] = {0, 4, 3};
    const std::uint8_t payload[8] = {0x43, 0, 64, 1, 0, 0, 0, 0};
    ASSERT_EQ(pmp_frame_send(&link, pmp_addr{1, {0}}, header, payload, sizeof payload), 0);
    const std::uint8_t h[3] = {0, 4, 3};
    bytes expected = qvo::card::pmp_frame_encode({0}, {1, 1, 3}, h, bytes(payload, payload + 8));
    EXPECT_EQ(port.written, expected);
    EXPECT_EQ(link.counters[1], 1u);
    EXPECT_EQ(link.pool_free, pmp_pool_size);
}

TEST_F(link_fixture, send_refusals_count_as_not_sent)
{
    const std::uint8_t header[3] = {0, 4, 3};
    std::uint8_t payload[73] = {};
    EXPECT_EQ(pmp_frame_send(&link, pmp_addr{0, {}}, header, payload, 8), 2);
    EXPECT_EQ(pmp_frame_send(&link, pmp_addr{9, {}}, header, payload, 8), 2);
    EXPECT_EQ(pmp_frame_send(&link, pmp_addr{1, {0}}, header, payload, 73), 3);
    EXPECT_EQ(link.counters[12], 3u);
    EXPECT_EQ(link.pool_free, pmp_pool_size);
    EXPECT_TRUE(port.written.empty());
}

// Builds a reply frame from the card's encoder and feeds it to the receiver.
TEST_F(link_fixture, receiver_takes_frames_up_to_99_bytes)
{
    link.services[0] = pmp_service{9, nullptr, [](pmp_link* l, pmp_frame* f, void*, unsigned) {
                                       l->pending.reply_length = f->length;
                                       f->in_use = false;
                                       ++l->pool_free;
                                   }};
    const std::uint8_t h[3] = {0, 4, 9};
    link.own = pmp_addr{8, {1, 2, 3, 4, 5, 6, 7, 8}};
    feed(qvo::card::pmp_frame_encode({1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 9}, h, bytes(72, 0x11)));
    EXPECT_EQ(link.pending.reply_length, 99);
    EXPECT_EQ(link.counters[0], 1u);
}

TEST_F(link_fixture, receiver_counts_and_skips_bad_frames)
{
    const std::uint8_t h[3] = {0, 4, 9};
    bytes good = qvo::card::pmp_frame_encode({0}, {1}, h, bytes{1, 2, 3});
    const struct {
        const char* name;
        bytes wire;
        unsigned counter;
    } cases[] = {
        {"marker", {0x44}, 4},
        {"version", {0x43, 0x21, 2}, 5},
        {"destination length 9", {0x43, 0x21, 1, 9}, 8},
        {"payload length 0", {0x43, 0x21, 1, 1, 0, 1, 1, 0, 4, 9, 0}, 8},
        {"lone C aborts", {0x43, 0x21, 1, 1, 0x43, 0x00}, 8},
    };
    for (const auto& c : cases) {
        std::fill(std::begin(link.counters), std::end(link.counters), 0u);
        feed(c.wire);
        EXPECT_EQ(link.counters[c.counter], 1u) << c.name;
        feed(bytes{0x00});  // leave any partial frame behind
    }
    bytes corrupt = good;
    corrupt[corrupt.size() - 1] ^= 1;
    std::fill(std::begin(link.counters), std::end(link.counters), 0u);
    feed(corrupt);
    EXPECT_EQ(link.counters[6], 1u);
}

TEST_F(link_fixture, double_c_before_the_bang_restarts_with_the_second_c)
{
    int delivered = 0;
    link.services[0] = pmp_service{9, &delivered, [](pmp_link* l, pmp_frame* f, void* user, unsigned) {
                                       ++*static_cast<int*>(user);
                                       f->in_use = false;
                                       ++l->pool_free;
                                   }};
    link.own = pmp_addr{};
    const std::uint8_t h[3] = {0, 4, 9};
    bytes wire{0x43};
    bytes frame = qvo::card::pmp_frame_encode({0}, {1}, h, bytes{7});
    wire.insert(wire.end(), frame.begin(), frame.end());
    feed(wire);
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(link.counters[4], 1u);
}

TEST_F(link_fixture, routes_by_own_address)
{
    const struct {
        pmp_addr destination;
        int route;
    } cases[] = {
        {{1, {0}}, 0}, {{1, {1}}, 1}, {{2, {1, 1}}, 1}, {{3, {1, 1, 3}}, 0}, {{3, {1, 2, 3}}, 1}, {{4, {1, 1, 3, 1}}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pmp_route_lookup(&link, c.destination), c.route) << int(c.destination.length);
}

TEST_F(link_fixture, formats_addresses)
{
    char text[32];
    EXPECT_EQ(pmp_addr_format(pmp_addr{3, {1, 1, 3}}, text), 5);
    EXPECT_STREQ(text, "1 1 3");
    EXPECT_EQ(pmp_addr_format(pmp_addr{}, text), 0);
    EXPECT_EQ(pmp_addr_format(pmp_addr{8, {255, 255, 255, 255, 255, 255, 255, 255}}, text), 31);
}

using kv = card_under_test;

TEST_F(kv, link_gets_its_address_and_reads_and_writes_keys)
{
    make_card();
    pmp_link link;
    std::mutex mutex;
    ASSERT_EQ(pmp_init(&link, &regs, mutex), 0);
    EXPECT_EQ(link.own, (pmp_addr{3, {1, 1, 3}}));

    std::uint8_t info[64] = {};
    EXPECT_EQ(pmp_kv_read(&link, mutex, pmp_addr{1, {1}}, 1, 0, info, 39), 39);
    EXPECT_EQ(info[1], 2);  // the adapter's processor

    std::uint8_t record[1024];
    EXPECT_EQ(pmp_kv_read(&link, mutex, pmp_addr{2, {1, 1}}, 16, 0, record, 1024), 1024);
    EXPECT_EQ(record[0], 2);
    // A read past the key's end stops at what is there.
    EXPECT_EQ(pmp_kv_read(&link, mutex, pmp_addr{2, {1, 1}}, 16, 3 * 1024 - 40, record, 100), 40);

    std::uint8_t data[130];
    for (unsigned i = 0; i < sizeof data; ++i)
        data[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(pmp_kv_write(&link, mutex, pmp_addr{2, {1, 1}}, 43, 0, data, 130), 130);
    auto* node = test_hooks(card).pmp_node_for_test({1, 1});
    EXPECT_EQ(node->writes, 3u);  // 64, 64 and 2
    EXPECT_EQ(node->keys[43], (std::vector<std::uint8_t>(data, data + 130)));
    EXPECT_EQ(pmp_kv_set(&link, mutex, pmp_addr{}, 43, 0, data, 1, 0), -1);
    EXPECT_EQ(pmp_kv_get(&link, mutex, pmp_addr{1, {1}}, 1, 0, info, 0), -1);
}

TEST_F(kv, ancestor_power_report_of_9000_or_more)
{
    make_card();
    pmp_link link;
    std::mutex mutex;
    ASSERT_EQ(pmp_init(&link, &regs, mutex), 0);
    EXPECT_FALSE(pmp_ancestor_power_check(&link, mutex));
    test_hooks(card).set_sensor_for_test(qvo::card::power_key, 31, 8999);
    EXPECT_FALSE(pmp_ancestor_power_check(&link, mutex));
    test_hooks(card).set_sensor_for_test(qvo::card::power_key, 31, 9000);
    EXPECT_TRUE(pmp_ancestor_power_check(&link, mutex));
}

TEST_F(kv, silent_processor_gives_up_after_twelve_quarter_seconds)
{
    make_card_with("smp_silent");
    pmp_link link;
    std::mutex mutex;
    std::uint64_t before = qvo::kernel::clock_us();
    EXPECT_EQ(pmp_init(&link, &regs, mutex), 1);
    std::uint64_t waited = qvo::kernel::clock_us() - before;
    EXPECT_GE(waited, 12u * 250000u);
    EXPECT_LT(waited, 13u * 250000u);
    EXPECT_EQ(link.own.length, 0);
}

}  // namespace
}  // namespace qvo::driver::test
