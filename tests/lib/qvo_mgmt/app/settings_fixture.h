// A machine laid out in a temporary tree for the settings-folder tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/qvo_mgmt/app/settings_dirs.h"
#include "support/temp_dir.h"

namespace qvo {

// A machine laid out in a temporary tree: the program in <root>/bin with its
// resources, the documentation beside it, and the well-known folders.
class settings_folders : public testing::Test {
protected:
    using path = std::filesystem::path;
    void SetUp() override {
        for (auto d : {"bin/resources", "doc", "ProgramData", "Program Files", "Common Files",
                       "Windows/System32", "Users/me/AppData/Roaming"})
            std::filesystem::create_directories(root / d);
        set("QVO_MODULE_PATH", root / "bin/qvo-agent");
        set("QVO_FOLDER_COMMON_APPDATA", root / "ProgramData");
        set("QVO_FOLDER_PROGRAM_FILES", root / "Program Files");
        set("QVO_FOLDER_PROGRAM_FILES_COMMON", root / "Common Files");
        set("QVO_FOLDER_SYSTEM", root / "Windows/System32");
        set("QVO_FOLDER_APPDATA", root / "Users/me/AppData/Roaming");
        unsetenv("QVO_OS_VERSION");
    }
    void TearDown() override {
        for (auto v : {"QVO_MODULE_PATH", "QVO_FOLDER_COMMON_APPDATA", "QVO_FOLDER_PROGRAM_FILES",
                       "QVO_FOLDER_PROGRAM_FILES_COMMON", "QVO_FOLDER_SYSTEM", "QVO_FOLDER_APPDATA",
                       "QVO_OS_VERSION"})
            unsetenv(v);
    }
    static void set(const char* name, const std::filesystem::path& value) {
        setenv(name, value.c_str(), 1);
    }

    std::shared_ptr<settings_dir_helpers> make(const std::string& runtime = "",
                                               const std::string& config = "") {
        std::shared_ptr<settings_dir_helpers> dirs;
        testing::internal::CaptureStderr();
        const bool ok = settings_dir_helpers::create("qvo-agent", dirs, "", runtime, config, "");
        error = testing::internal::GetCapturedStderr();
        return ok ? dirs : nullptr;
    }
    std::filesystem::path profile() const {
        return root / "Windows/System32/config/systemprofile/AppData/Roaming";
    }

    test::temp_dir tree;
    std::filesystem::path root = tree.path();
    std::string error;
};

}  // namespace qvo
