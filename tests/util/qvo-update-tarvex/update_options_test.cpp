// qvo-update-tarvex without a driver: usage, and the driver-not-loaded answer.
#include <gtest/gtest.h>

#include "program_run.h"

namespace {

using qvo::test::run_program;

TEST(update_options, no_argument_prints_the_usage_with_status_2) {
    const auto r = run_program(QVO_UPDATE_BINARY, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("Veltrano qvo-update-tarvex utility (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Usage: qvo-update-tarvex [OPTION] qfwfile\n"), std::string::npos)
        << r.err;
}

TEST(update_options, without_the_driver_nothing_runs) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-l", "x.qfw"}, {"x.qfw"}}) {
        const auto r = run_program(QVO_UPDATE_BINARY, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out,
                  "The driver must be loaded and the device must be detached in order to update "
                  "its firmware\n");
    }
}

}  // namespace
