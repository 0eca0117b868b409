#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/qvo_mgmt/binding/kbl_binding.h"
#include "lib/qvo_mgmt/binding/kbl_interface.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "platform/win32/shared_library.h"
#include "support/temp_dir.h"

namespace qvo::test {
namespace {

TEST(kbl_missing_library_test, init_answers_21_once_tried_and_never_retries) {
    temp_dir empty("kbl-missing");
    ::setenv("QVO_LIBRARY_DIR", empty.path().c_str(), 1);
    init_error_messages();

    const int before = win32::shared_library_load_attempts_for_test();
    qvo_error e{};
    EXPECT_EQ(::kbl_init(0x51A3B6D8, &e), 21u);
    EXPECT_EQ(e.code, 21u);
    EXPECT_STREQ(e.message, "A shared library was unavailable or could not be loaded.");
    EXPECT_EQ(kbl_backend, nullptr);
    EXPECT_EQ(win32::shared_library_load_attempts_for_test(), before + 1);

    // The failure is final: a later start does not try the library again.
    EXPECT_EQ(::kbl_init(0x51A3B6D8, nullptr), 21u);
    EXPECT_EQ(win32::shared_library_load_attempts_for_test(), before + 1);

    kbl_handle* handle = nullptr;
    e = {};
    EXPECT_EQ(::kbl_destroy(&handle, &e), 18u);
    EXPECT_EQ(e.code, 18u);
    ::kbl_fini();
    EXPECT_EQ(kbl_backend, nullptr);
}

}  // namespace
}  // namespace qvo::test
