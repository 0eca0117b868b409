// The handshake as a client sees it: the options it may ask, what it is told
// about the export, and the handshakes that end the connection.
#include <gtest/gtest.h>

#include "nbd_test_client.h"
#include "ram_export.h"

namespace qvo::disk::test {
namespace {

class nbd_handshake : public ::testing::Test {
protected:
    ram_export ex;
};

TEST_F(nbd_handshake, go_and_info_describe_the_export) {
    nbd_test_client c(ram_export::path());
    ASSERT_TRUE(c.greet());
    ASSERT_TRUE(c.option(w::opt_info,
                         nbd_test_client::go_data("vdisk0", {w::info_block_size, w::info_name})));
    bool saw_export = false, saw_sizes = false, saw_name = false;
    for (;;) {
        nbd_test_client::option_reply r;
        ASSERT_TRUE(c.reply(&r));
        if (r.type == w::rep_ack) break;
        ASSERT_EQ(r.type, w::rep_info);
        const std::uint16_t type = w::get16(r.data.data());
        if (type == w::info_export) {
            saw_export = true;
            EXPECT_EQ(w::get64(r.data.data() + 2), 131072u * 512);
            const std::uint16_t flags = w::get16(r.data.data() + 10);
            EXPECT_EQ(flags, w::tflag_has_flags | w::tflag_send_flush | w::tflag_send_fua |
                                 w::tflag_send_trim | w::tflag_send_write_zeroes);
        } else if (type == w::info_block_size) {
            saw_sizes = true;
            EXPECT_EQ(w::get32(r.data.data() + 2), 512u);
            EXPECT_EQ(w::get32(r.data.data() + 6), 4096u);
            EXPECT_EQ(w::get32(r.data.data() + 10), 32u << 20);
        } else if (type == w::info_name) {
            saw_name = true;
            EXPECT_EQ(std::string(r.data.begin() + 2, r.data.end()), "vdisk0");
        }
    }
    EXPECT_TRUE(saw_export && saw_sizes && saw_name);
    // INFO leaves the client in option haggling: GO under the default name follows.
    ASSERT_TRUE(c.option(w::opt_go, nbd_test_client::go_data("")));
    nbd_test_client::option_reply r;
    do ASSERT_TRUE(c.reply(&r));
    while (r.type == w::rep_info);
    EXPECT_EQ(r.type, w::rep_ack);
    EXPECT_EQ(c.command(w::cmd_flush, 0, 0), 0u);
}

TEST_F(nbd_handshake, list_names_the_export_and_unknown_options_are_unsupported) {
    nbd_test_client c(ram_export::path());
    ASSERT_TRUE(c.greet());
    ASSERT_TRUE(c.option(w::opt_list, {}));
    nbd_test_client::option_reply r;
    ASSERT_TRUE(c.reply(&r));
    ASSERT_EQ(r.type, w::rep_server);
    EXPECT_EQ(std::string(r.data.begin() + 4, r.data.end()), "vdisk0");
    ASSERT_TRUE(c.reply(&r));
    EXPECT_EQ(r.type, w::rep_ack);
    for (std::uint32_t option :
         {5u, 8u, 9u, 10u, 11u, 99u}) {  // TLS, structured replies, contexts, ...
        ASSERT_TRUE(c.option(option, {1, 2, 3}));
        ASSERT_TRUE(c.reply(&r));
        EXPECT_EQ(r.option, option);
        EXPECT_EQ(r.type, w::rep_err_unsup);
    }
    ASSERT_TRUE(c.option(w::opt_abort, {}));
    ASSERT_TRUE(c.reply(&r));
    EXPECT_EQ(r.type, w::rep_ack);
    EXPECT_TRUE(c.closed_by_server());
}

TEST_F(nbd_handshake, export_name_answers_size_and_flags_with_or_without_zeroes) {
    for (const bool no_zeroes : {true, false}) {
        nbd_test_client c(ram_export::path());
        ASSERT_TRUE(c.greet(w::flag_c_fixed_newstyle | (no_zeroes ? w::flag_c_no_zeroes : 0)));
        ASSERT_TRUE(c.option(w::opt_export_name, {'v', 'd', 'i', 's', 'k', '0'}));
        std::vector<std::uint8_t> answer(10 + (no_zeroes ? 0 : 124));
        ASSERT_TRUE(c.read(answer.data(), answer.size()));
        EXPECT_EQ(w::get64(answer.data()), 131072u * 512);
        EXPECT_EQ(c.command(w::cmd_flush, 0, 0), 0u);
    }
}

struct bad_option_case {
    const char* name;
    std::uint32_t client_flags;
    std::uint64_t magic;
    std::uint32_t option;
    std::vector<std::uint8_t> data;
    std::uint32_t reply_type;  // 0: the server closes the connection
};

TEST_F(nbd_handshake, bad_options_get_the_protocol_answer_and_the_export_serves_on) {
    const std::vector<std::uint8_t> unknown = nbd_test_client::go_data("other");
    std::vector<std::uint8_t> short_go = nbd_test_client::go_data("vdisk0");
    short_go.pop_back();
    const bad_option_case cases[] = {
        {"bad option magic", 3, 0x1122334455667788ULL, w::opt_go, nbd_test_client::go_data(""), 0},
        {"unknown client flags", 3 | 0x100, w::opts_magic, w::opt_go, nbd_test_client::go_data(""),
         0},
        {"not fixed newstyle", 0, w::opts_magic, w::opt_list, {}, 0},
        {"unknown export by name", 3, w::opts_magic, w::opt_export_name, {'x'}, 0},
        {"unknown export by go", 3, w::opts_magic, w::opt_go, unknown, w::rep_err_unknown},
        {"go with a short request list", 3, w::opts_magic, w::opt_go, short_go, w::rep_err_invalid},
        {"go with a name past its data",
         3,
         w::opts_magic,
         w::opt_go,
         {0, 0, 1, 0, 0, 0},
         w::rep_err_invalid},
        {"list with data", 3, w::opts_magic, w::opt_list, {1}, w::rep_err_invalid},
        {"option data too big", 3, w::opts_magic, 99, std::vector<std::uint8_t>(20000),
         w::rep_err_too_big},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        nbd_test_client c(ram_export::path());
        ASSERT_TRUE(c.greet(t.client_flags));
        const bool sent = c.option(t.option, t.data, t.magic);
        if (t.reply_type == 0) {
            EXPECT_TRUE(c.closed_by_server());  // the send itself may already fail
        } else {
            ASSERT_TRUE(sent);
            nbd_test_client::option_reply r;
            ASSERT_TRUE(c.reply(&r));
            EXPECT_EQ(r.type, t.reply_type);
            EXPECT_EQ(r.option, t.option);
        }
        nbd_test_client other(ram_export::path());
        ASSERT_TRUE(other.go("vdisk0"));
        EXPECT_EQ(other.command(w::cmd_flush, 0, 0), 0u);
    }
}

}  // namespace
}  // namespace qvo::disk::test
