// A fixture with one typical card behind the in-memory driver, the library
// started with the access code, and a device handle made afresh on demand.
#pragma once

#include <gtest/gtest.h>

#include "card_records.h"
#include "kbl/kbl.h"
#include "kbl/library_state.h"

namespace kbl::test {

class typical_device : public ::testing::Test {
protected:
    void SetUp() override {
        typical_card(driver.add_card(0));
        ASSERT_EQ(kbl_init(default_access_code, nullptr), 0u);
    }
    void TearDown() override {
        kbl_destroy(&h, nullptr);
        kbl_fini();
    }
    // A new handle for card 0: nothing of the previous one is cached.
    kbl_handle* fresh() {
        kbl_destroy(&h, nullptr);
        EXPECT_EQ(kbl_nmx_create_by_index(0, &h, nullptr), 0u);
        return h;
    }
    fake_card& card() { return driver.card(0); }
    fake_driver driver;
    kbl_handle* h = nullptr;
};

}  // namespace kbl::test
