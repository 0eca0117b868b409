// The stored-credential key files of qvo-msrv across restarts.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iterator>

#include "msrv_fixture.h"

namespace qvo::test {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(msrv_keys, key_files_keep_their_bytes_and_a_damaged_one_stops_the_start) {
    msrv_fixture msrv;
    const int port = msrv_fixture::free_port();
    ASSERT_EQ(msrv.run({"-p", std::to_string(port)}).exit_code, 0);
    const char* files[] = {"zxd890sm.dat", "oua252ld.dat", "qdt835vc.dat"};
    msrv.start({"-f"});
    ASSERT_EQ(msrv.wait_http(port), 404);
    ASSERT_EQ(msrv.stop(SIGINT), 0);
    std::string first[3];
    for (int i = 0; i < 3; ++i) {
        const auto p = msrv.runtime() / files[i];
        ASSERT_TRUE(fs::exists(p)) << files[i];
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        first[i] = bytes_of(p);
        EXPECT_GT(first[i].size(), 48u);  // sealed, not the bare record
    }
    EXPECT_NE(first[0], first[1]);
    msrv.start({"-f"});
    ASSERT_EQ(msrv.wait_http(port), 404);
    ASSERT_EQ(msrv.stop(SIGINT), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bytes_of(msrv.runtime() / files[i]), first[i]);

    auto damaged = first[1];
    damaged[damaged.size() / 2] ^= 0x5a;
    std::ofstream(msrv.runtime() / files[1], std::ios::binary | std::ios::trunc) << damaged;
    msrv.start({"-f"});
    EXPECT_TRUE(msrv.wait_log("Failed to generate LDAP key"));
    // The start-up ends on its own; the damaged file is kept as it was.
    const int rc = msrv.stop(0);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(bytes_of(msrv.runtime() / files[1]), damaged);
}

}  // namespace
}  // namespace qvo::test
