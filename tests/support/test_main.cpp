// Entry point of every test program. Each test process gets its own device and
// state folders (QVO_DEV_DIR, QVO_STATE_DIR), so tests run in parallel under
// `ctest -j` never share sockets, stores or journals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/child_process.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
    // A child entry runs in the folders its parent test hands down.
    if (const int rc = qvo::test::run_child_if_asked(argc, argv); rc >= 0) return rc;
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<qvo::test::temp_dir> places;
    // A test that starts helper processes hands its own folders down through
    // the environment; only the outermost process makes fresh ones.
    if (!std::getenv("QVO_TEST_KEEP_PLACES")) {
        places = std::make_unique<qvo::test::temp_dir>("qvo-places");
        const auto dev = places->path() / "dev";
        const auto state = places->path() / "state";
        setenv("QVO_DEV_DIR", dev.c_str(), 1);
        setenv("QVO_STATE_DIR", state.c_str(), 1);
    }
    return RUN_ALL_TESTS();
}
