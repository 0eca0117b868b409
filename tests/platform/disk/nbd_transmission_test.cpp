// Requests on an open connection: bad requests get the protocol's error or a
// closed connection and write nothing; replies come back by cookie in any
// order; large requests reach the disk in pieces of its maximum transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>

#include "nbd_test_client.h"
#include "platform/disk/nbd_session.h"
#include "ram_export.h"

namespace qvo::disk::test {
namespace {

constexpr std::uint64_t disk_bytes = 131072u * 512;

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
    return v;
}

class nbd_transmission : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ex.server);
        ex.port.fill(0x5A);
    }
    bool disk_untouched() {
        const auto data = ex.port.snapshot();
        return std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0x5A; });
    }
    ram_export ex;
};

struct bad_request_case {
    const char* name;
    std::vector<std::uint8_t> bytes;  // sent after GO
    std::uint32_t error;              // 0: the server closes the connection
};

std::vector<std::uint8_t> with_payload(std::vector<std::uint8_t> header, std::size_t n) {
    header.resize(header.size() + n, 0xEE);
    return header;
}

TEST_F(nbd_transmission, bad_requests_get_an_error_or_a_closed_connection_and_write_nothing) {
    using c = nbd_test_client;
    const bad_request_case cases[] = {
        {"bad request magic", c::request(w::cmd_write, 1, 0, 512, 0, 0x12345678), 0},
        {"unknown command", c::request(42, 1, 0, 512), w::err_inval},
        {"cache without the flag for it", c::request(5, 1, 0, 512), w::err_inval},
        {"unknown command flag", with_payload(c::request(w::cmd_write, 1, 0, 512, 0x40), 512),
         w::err_inval},
        {"no-hole flag on a write",
         with_payload(c::request(w::cmd_write, 1, 0, 512, w::cmd_flag_no_hole), 512), w::err_inval},
        {"write past the end",
         with_payload(c::request(w::cmd_write, 1, disk_bytes - 512, 1024), 1024), w::err_nospc},
        {"write at a wrapping offset",
         with_payload(c::request(w::cmd_write, 1, ~0ULL - 511, 1024), 1024), w::err_nospc},
        {"zeroes past the end", c::request(w::cmd_write_zeroes, 1, disk_bytes, 512), w::err_nospc},
        {"read past the end", c::request(w::cmd_read, 1, disk_bytes - 512, 1024), w::err_inval},
        {"trim past the end", c::request(w::cmd_trim, 1, disk_bytes, 4096), w::err_inval},
        {"read over the maximum", c::request(w::cmd_read, 1, 0, (32u << 20) + 512), w::err_inval},
        {"write over the maximum", c::request(w::cmd_write, 1, 0, (32u << 20) + 512), 0},
        {"disconnect mid-payload", with_payload(c::request(w::cmd_write, 1, 0, 65536), 4096), 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        {
            nbd_test_client client(ram_export::path());
            ASSERT_TRUE(client.go());
            ASSERT_TRUE(client.send(t.bytes));
            if (t.error == 0) {
                if (std::string(t.name) == "disconnect mid-payload")
                    client.hang_up();
                else
                    EXPECT_TRUE(client.closed_by_server());
            } else {
                std::uint32_t error = 0;
                std::uint64_t cookie = 0;
                ASSERT_TRUE(client.simple_reply(&error, &cookie));
                EXPECT_EQ(error, t.error);
                EXPECT_EQ(cookie, 1u);
                // The connection stays in step.
                EXPECT_EQ(client.command(w::cmd_flush, 0, 0), 0u);
            }
        }
        nbd_test_client other(ram_export::path());
        ASSERT_TRUE(other.go());
        std::vector<std::uint8_t> back;
        ASSERT_EQ(other.command(w::cmd_read, 0, 4096, 0, &back), 0u);
        EXPECT_TRUE(disk_untouched());
    }
}

TEST_F(nbd_transmission, replies_are_matched_by_cookie_whatever_their_order) {
    nbd_test_client client(ram_export::path());
    ASSERT_TRUE(client.go());
    constexpr int blocks = 96;
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < blocks; ++i) {
        auto r = nbd_test_client::request(w::cmd_write, 1000 + i, i * 8192u, 8192);
        const auto data = pattern(8192, static_cast<std::uint8_t>(i));
        r.insert(r.end(), data.begin(), data.end());
        burst.insert(burst.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(client.send(burst));
    std::set<std::uint64_t> cookies;
    for (int i = 0; i < blocks; ++i) {
        std::uint32_t error = 1;
        std::uint64_t cookie = 0;
        ASSERT_TRUE(client.simple_reply(&error, &cookie));
        EXPECT_EQ(error, 0u);
        cookies.insert(cookie);
    }
    EXPECT_EQ(cookies.size(), static_cast<std::size_t>(blocks));

    burst.clear();
    ex.port.hold_batch(blocks);  // the disk answers the last request first
    for (int i = 0; i < blocks; ++i) {
        const auto r = nbd_test_client::request(w::cmd_read, 5000 + i, i * 8192u, 8192);
        burst.insert(burst.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(client.send(burst));
    std::uint64_t first_cookie = 0;
    for (int i = 0; i < blocks; ++i) {
        std::uint32_t error = 1;
        std::uint64_t cookie = 0;
        ASSERT_TRUE(client.simple_reply(&error, &cookie));
        ASSERT_EQ(error, 0u);
        std::vector<std::uint8_t> data(8192);
        ASSERT_TRUE(client.read(data.data(), data.size()));
        const int block = static_cast<int>(cookie - 5000);
        if (i == 0) first_cookie = cookie;
        EXPECT_EQ(data, pattern(8192, static_cast<std::uint8_t>(block))) << "block " << block;
    }
    // Replies follow completion, not request order.
    EXPECT_NE(first_cookie, 5000u);
}

TEST_F(nbd_transmission, a_large_request_reaches_the_disk_in_pieces_within_its_queue_depth) {
    nbd_test_client client(ram_export::path());
    ASSERT_TRUE(client.go());
    const auto data = pattern(32u << 20, 3);
    ASSERT_EQ(client.write(4096, data), 0u);
    std::vector<std::uint8_t> back;
    ASSERT_EQ(client.command(w::cmd_read, 4096, 32u << 20, 0, &back), 0u);
    EXPECT_TRUE(back == data);
    std::uint64_t written = 0;
    for (const auto& s : ex.port.log()) {
        EXPECT_LE(s.bytes, 0x20000u);
        if (s.op == 0x8A) written += s.bytes;
    }
    EXPECT_EQ(written, 32u << 20);
    EXPECT_LE(ex.port.most_in_flight(), disk_queue_depth);
}

TEST_F(nbd_transmission, partial_blocks_keep_their_neighbours) {
    nbd_test_client client(ram_export::path());
    ASSERT_TRUE(client.go());
    struct range {
        std::uint64_t offset, length;
    };
    const range ranges[] = {{510, 3}, {1000, 5000}, {8191, 1}, {65536 + 17, 512}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.offset);
        ex.port.fill(0x5A);
        const auto data = pattern(r.length, static_cast<std::uint8_t>(r.offset));
        ASSERT_EQ(client.write(r.offset, data), 0u);
        auto expected = std::vector<std::uint8_t>(disk_bytes, 0x5A);
        std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(r.offset));
        EXPECT_TRUE(ex.port.snapshot() == expected);
        std::vector<std::uint8_t> back;
        ASSERT_EQ(
            client.command(w::cmd_read, r.offset, static_cast<std::uint32_t>(r.length), 0, &back),
            0u);
        EXPECT_TRUE(back == data);
        ASSERT_EQ(
            client.command(w::cmd_write_zeroes, r.offset, static_cast<std::uint32_t>(r.length)),
            0u);
        std::fill(expected.begin() + static_cast<long>(r.offset),
                  expected.begin() + static_cast<long>(r.offset + r.length), 0);
        EXPECT_TRUE(ex.port.snapshot() == expected);
    }
}

TEST_F(nbd_transmission, trim_drops_whole_blocks_and_zeroes_write_zeros) {
    nbd_test_client client(ram_export::path());
    ASSERT_TRUE(client.go());
    ASSERT_EQ(client.command(w::cmd_trim, 100, 2000), 0u);  // whole blocks 512..1535 only
    auto data = ex.port.snapshot();
    for (std::size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(data[i], (i >= 512 && i < 2048) ? 0 : 0x5A) << i;
    ASSERT_EQ(client.command(w::cmd_write_zeroes, 1u << 20, 3u << 20, w::cmd_flag_no_hole), 0u);
    data = ex.port.snapshot();
    EXPECT_TRUE(std::all_of(data.begin() + (1 << 20), data.begin() + (4 << 20),
                            [](auto b) { return b == 0; }));
    EXPECT_EQ(data[(4 << 20)], 0x5A);
}

TEST_F(nbd_transmission, fua_writes_are_followed_by_a_cache_flush_before_the_reply) {
    nbd_test_client client(ram_export::path());
    ASSERT_TRUE(client.go());
    ASSERT_EQ(client.write(0, pattern(4096, 1), w::cmd_flag_fua), 0u);
    const auto log = ex.port.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].op, 0x8A);
    EXPECT_EQ(log[1].op, 0x35);
    ASSERT_EQ(client.write(0, pattern(4096, 1)), 0u);
    EXPECT_EQ(ex.port.log().size(), 3u);  // no flush without FUA
}

TEST_F(nbd_transmission, disk_failures_become_nbd_errors) {
    nbd_test_client client(ram_export::path());
    ASSERT_TRUE(client.go());
    ex.port.fail_writes(true);
    EXPECT_EQ(client.write(0, pattern(1u << 20, 1)), w::err_io);
    ex.port.fail_writes(false);
    EXPECT_EQ(client.write(0, pattern(4096, 1)), 0u);
}

TEST_F(nbd_transmission, disc_ends_the_connection_after_the_requests_in_flight) {
    nbd_test_client client(ram_export::path());
    ASSERT_TRUE(client.go());
    auto burst = nbd_test_client::request(w::cmd_write, 7, 0, 1u << 20);
    const auto data = pattern(1u << 20, 9);
    burst.insert(burst.end(), data.begin(), data.end());
    const auto disc = nbd_test_client::request(w::cmd_disc, 8, 0, 0);
    burst.insert(burst.end(), disc.begin(), disc.end());
    ASSERT_TRUE(client.send(burst));
    std::uint32_t error = 1;
    std::uint64_t cookie = 0;
    ASSERT_TRUE(client.simple_reply(&error, &cookie));
    EXPECT_EQ(cookie, 7u);
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(client.closed_by_server());
    const auto stored = ex.port.snapshot();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), stored.begin()));
}

}  // namespace
}  // namespace qvo::disk::test
