#include <gtest/gtest.h>

#include <memory>

#include "kbl_library_fixture.h"
#include "lib/qvo_mgmt/binding/kbl_binding.h"

namespace qvo::test {
namespace {

constexpr std::uint64_t client_access_code = 0x51A3B6D8;

class kbl_binding_test : public kbl_library_fixture {
protected:
    void TearDown() override {
        ::kbl_fini();
        kbl_library_fixture::TearDown();
    }
};

TEST_F(kbl_binding_test, init_binds_the_library_and_fini_releases_it) {
    const int before = load_attempts();
    qvo_error e{};
    const std::uint64_t status = ::kbl_init(client_access_code, &e);
    // No driver host runs here: the library starts without a control device.
    EXPECT_TRUE(status == 0 || status == 27) << status << " " << e.message;
    ASSERT_NE(kbl_backend, nullptr);
    EXPECT_EQ(load_attempts(), before + 1);

    // Destroy reaches the library, which refuses a null handle itself.
    kbl_handle* host = nullptr;
    e = marked_record();
    EXPECT_EQ(::kbl_destroy(&host, &e), 1u);
    EXPECT_EQ(e.code, 1u);

    ::kbl_fini();
    EXPECT_EQ(kbl_backend, nullptr);
    ::kbl_fini();  // nothing bound: nothing to do

    kbl_handle* untouched = host;
    e = marked_record();
    EXPECT_EQ(::kbl_destroy(&untouched, &e), 18u);
    EXPECT_EQ(e.code, 18u);

    // Released at its last reference: a new backend loads it again.
    std::unique_ptr<kbl_interface> again(make_kbl_libkbl());
    EXPECT_EQ(load_attempts(), before + 2);
}

TEST_F(kbl_binding_test, a_second_init_releases_the_first_backend) {
    const int before = load_attempts();
    qvo_error e{};
    ::kbl_init(client_access_code, &e);
    ::kbl_init(client_access_code, &e);
    ASSERT_NE(kbl_backend, nullptr);
    // The second start dropped the first backend and its reference, so it
    // loaded the library afresh.
    EXPECT_EQ(load_attempts(), before + 2);
    ::kbl_fini();
    // Nothing holds the library any more, so the next backend loads it again.
    std::unique_ptr<kbl_interface> next(make_kbl_libkbl());
    ASSERT_TRUE(next);
    EXPECT_EQ(load_attempts(), before + 3);
}

}  // namespace
}  // namespace qvo::test
