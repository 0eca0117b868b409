// The command line of qvo-msrv: refused options, help and version.
#include <gtest/gtest.h>

#include "msrv_fixture.h"

namespace qvo::test {
namespace {

TEST(msrv_options, refused_values_print_their_message_and_exit_minus_one) {
    msrv_fixture msrv;
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-p", "0"}, "Port must be between 1 and 49151"},
        {{"-p", "49152"}, "Port must be between 1 and 49151"},
        {{"-p", "abc"}, "Port must be between 1 and 49151"},
        {{"-w1234567"}, "Passwords must be at least 8 characters. Aborting..."},
        {{"-m", "vcenter"}, "Unknown mode tag (vcenter). Aborting."},
        {{"-n", "-i"}, "May not use -i in conjunction with -u"},
        {{"-i", "-n"}, "May not use -u in conjunction with -i"},
        {{"--no-such-option"}, "Invalid option ?"},
        {{"-D"}, "Invalid option ?"},
    };
    for (const auto& c : cases) {
        const auto r = msrv.run(c.args);
        EXPECT_EQ(r.exit_code, 255) << c.args.front();
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args.front() << ": " << r.out;
    }
}

TEST(msrv_options, help_and_version) {
    msrv_fixture msrv;
    auto r = msrv.run({"-hprivate"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Private Options:"), std::string::npos);
    EXPECT_NE(r.out.find("-h[private], --help[=private]"), std::string::npos);
    r = msrv.run({"-h", "private"});
    EXPECT_EQ(r.out.find("Private Options:"), std::string::npos);
    EXPECT_NE(r.out.find("usage: qvo-msrv [OPTIONS]"), std::string::npos);
    r = msrv.run({"-v"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Veltrano qvo-msrv utility (4.0.0.0 000000000000)"), std::string::npos);
}

TEST(msrv_options, url_jobs_work_where_the_server_never_ran) {
    msrv_fixture msrv;
    auto r = msrv.run({"-u"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "\n");
    r = msrv.run({"-l"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
}

TEST(msrv_options, password_without_the_users_part_is_refused) {
    msrv_fixture msrv;
    const auto r = msrv.run({"-wlong-enough"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Cannot set the Admin password."), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qvo::test
