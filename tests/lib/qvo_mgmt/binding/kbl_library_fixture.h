// Points the loader at the libkbl.so of this build and fills the error texts;
// every test shows all exports again when it ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "lib/qvo_mgmt/binding/kbl_libkbl.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "platform/win32/shared_library.h"

namespace qvo::test {

class kbl_library_fixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("QVO_LIBRARY_DIR", QVO_TEST_KBL_DIR, 1);
        init_error_messages();
    }
    void TearDown() override { win32::hide_shared_library_export_for_test("kbl.dll", nullptr); }

    static int load_attempts() { return win32::shared_library_load_attempts_for_test(); }

    static qvo_error marked_record() {
        qvo_error e{};
        e.code = 12345;
        std::strcpy(e.message, "untouched");
        return e;
    }
};

}  // namespace qvo::test
