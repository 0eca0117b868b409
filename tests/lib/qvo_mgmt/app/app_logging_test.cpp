#include "lib/qvo_mgmt/app/app_logging.h"

#include <gtest/gtest.h>
#include <log4cxx/logger.h>

#include <cstdlib>

#include "lib/qvo_mgmt/app/service_base.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

namespace fs = std::filesystem;

TEST(program_logging, the_agent_logs_beside_its_runtime_folder) {
    test::temp_dir root;
    for (auto d : {"bin/resources/logcfg", "doc", "ProgramData"}) fs::create_directories(root / d);
    setenv("QVO_MODULE_PATH", (root / "bin/qvo-agent").c_str(), 1);
    setenv("QVO_FOLDER_COMMON_APPDATA", (root / "ProgramData").c_str(), 1);
    test::write_file(root / "bin/resources/logcfg/logcfg_agent.properties",
                     "log4j.appender.rootConsole.layout=org.apache.log4j.PatternLayout\n");
    std::shared_ptr<settings_dir_helpers> dirs;
    ASSERT_TRUE(settings_dir_helpers::create("qvo-agent", dirs, "", "", "", ""));
    EXPECT_EQ(log_file_path(dirs, "qvo-agent", ".log"),
              root / "ProgramData/qvo-logs/qvo-agent.log");

    service_base::reset_settings_dirs_for_test();
    service_base::runtime_data_dir = dirs->runtime_data_dir();
    EXPECT_FALSE(setup_logging(dirs->static_data_dir() / "logcfg/logcfg_agent.properties", nullptr,
                               "qvo-agent", true, 0));
    ASSERT_TRUE(setup_logging(dirs->static_data_dir() / "logcfg/logcfg_agent.properties", dirs,
                              "qvo-agent", true, 0));
    EXPECT_EQ(current_log_dir(), root / "ProgramData/qvo-logs");  // console: no file appender
    service_base::reset_settings_dirs_for_test();
    unsetenv("QVO_MODULE_PATH");
    unsetenv("QVO_FOLDER_COMMON_APPDATA");
}

}  // namespace
}  // namespace qvo
