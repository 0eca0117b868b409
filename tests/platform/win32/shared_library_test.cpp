#include "platform/win32/shared_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/win32/last_error.h"
#include "platform/win32/modules.h"
#include "support/temp_dir.h"

namespace qvo::win32 {
namespace {

namespace fs = std::filesystem;

// A library folder of its own, owner-only, for each test.
class shared_library_test : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(folder_.path(), fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("QVO_LIBRARY_DIR", folder_.path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("QVO_LIBRARY_DIR"); }

    fs::path put_library(const std::string& contents) {
        const fs::path file = folder_ / "libkbl.so";
        test::write_file(file, contents);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        return file;
    }

    test::temp_dir folder_{"library-folder"};
};

TEST_F(shared_library_test, refused_libraries_leave_a_reason) {
    struct refusal {
        const char* what;
        bool make_file;
        fs::perms file_extra;
        fs::perms folder_extra;
        DWORD error;
    };
    const refusal cases[] = {
        {"missing", false, fs::perms::none, fs::perms::none, ERROR_MOD_NOT_FOUND},
        {"not a library", true, fs::perms::none, fs::perms::none, ERROR_BAD_EXE_FORMAT},
        {"group-writable file", true, fs::perms::group_write, fs::perms::none, ERROR_ACCESS_DENIED},
        {"world-writable folder", true, fs::perms::none, fs::perms::others_write,
         ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(folder_ / "libkbl.so");
        fs::permissions(folder_.path(), fs::perms::owner_all | c.folder_extra,
                        fs::perm_options::replace);
        if (c.make_file) {
            const fs::path file = put_library("not an ELF file");
            fs::permissions(file, c.file_extra, fs::perm_options::add);
        }
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA("kbl.dll"), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(shared_library_test, only_the_known_names_map_to_libraries) {
    EXPECT_TRUE(is_shared_library_name("KBL.DLL"));
    EXPECT_TRUE(is_shared_library_name("frw.dll"));
    EXPECT_FALSE(is_shared_library_name("libkbl.so"));
    EXPECT_FALSE(is_shared_library_name("../kbl.dll"));
    EXPECT_FALSE(is_shared_library_name(nullptr));
    // A name of a library folder is never taken from the working folder.
    EXPECT_EQ(LoadLibraryA("other.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(shared_library_test, foreign_handles_are_refused) {
    int not_a_module = 0;
    EXPECT_EQ(shared_library_symbol(&not_a_module, "kbl_init"), nullptr);
    EXPECT_EQ(free_shared_library(&not_a_module), FALSE);
}

}  // namespace
}  // namespace qvo::win32
