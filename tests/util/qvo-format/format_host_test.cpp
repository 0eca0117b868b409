// qvo-format against the driver host with a simulated card.
#include <gtest/gtest.h>

#include "driver_host_process.h"
#include "program_run.h"

namespace {

using qvo::test::run_program;

class format_host : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.start(1)); }
    void TearDown() override { EXPECT_TRUE(host.stop()); }
    qvo::test::driver_host_process host;
};

TEST_F(format_host, a_device_that_does_not_exist_is_reported_and_nothing_is_formatted) {
    const auto r = run_program(QVO_FORMAT_BINARY, {"-y", "/dev/zdv7"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err.rfind("\n/dev/zdv7: Error detected. ", 0), 0u) << r.err;
    EXPECT_EQ(r.out.find("Formatting"), std::string::npos) << r.out;
}

TEST_F(format_host, quiet_hides_the_preparation_error_but_keeps_the_status) {
    const auto r = run_program(QVO_FORMAT_BINARY, {"-q", "-y", "/dev/zdv7"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

}  // namespace
