#include "lib/qvo_mgmt/mobj/error_messages.h"

#include <gtest/gtest.h>

#include "lib/qvo_mgmt/mobj/status_messages.h"

namespace qvo {
namespace {

class error_texts : public testing::Test {
protected:
    void SetUp() override {
        clear_message_lookups_for_test();
        init_error_messages();
        mgmt_status_messages_init();
        kbl_product_status_messages_init();
        trelm_status_messages_init();
    }
    void TearDown() override { clear_message_lookups_for_test(); }
};

const char* second_opinion(std::uint64_t code) {
    return code == 90013 ? "other" : nullptr;
}

TEST_F(error_texts, base_table_then_lookups_in_slot_order_then_fallback) {
    register_message_lookup(90000, mgmt_status_message);
    register_message_lookup(90000, mgmt_status_message);  // reuses its own slot
    register_message_lookup(8, kbl_product_status_message);
    register_message_lookup(77, second_opinion);
    struct row {
        std::uint64_t code;
        const char* text;
    } rows[] = {
        {2, "Device not found."},
        {90013, "Connection to API failed.  Is API service running?"},  // first lookup wins
        {90008, "Unable to locate a needed handle for the the requested operation."},
        {90017, "Unrecognized internal error."},
        {5000, ""},
        {5009, "Unrecognized internal error."},
        {20003, "Unrecognized internal error."},  // the appliance has not registered
    };
    for (const auto& r : rows) EXPECT_EQ(error_message(r.code), r.text) << r.code;
}

TEST_F(error_texts, a_full_lookup_table_drops_further_products) {
    for (std::uint64_t key = 1; key <= message_lookup_slots; ++key)
        register_message_lookup(key * 1000 + 1, second_opinion);
    register_message_lookup(20000, trelm_status_message);
    EXPECT_EQ(error_message(20003), "Unrecognized internal error.");
    register_message_lookup(1001, trelm_status_message);  // an own slot is still reusable
    EXPECT_EQ(error_message(20003), "Target creation failed.");
}

TEST_F(error_texts, set_error_strips_placeholder_words) {
    register_message_lookup(8, kbl_product_status_message);
    struct row {
        std::uint64_t code;
        const char* text;
    } rows[] = {
        {11, "Internal failure."},
        {12, "Missing required to perform function.."},
        {74, "The device is not properly configured.  No PPS found on this device."},
        {43, "Sector size %u bytes does not match required multiplier %u."},
    };
    for (const auto& r : rows) {
        qvo_error err{};
        EXPECT_EQ(set_error(r.code, &err), r.code);
        EXPECT_EQ(err.code, r.code);
        EXPECT_STREQ(err.message, r.text);
    }
    EXPECT_EQ(set_error(18, nullptr), 18u);

    qvo_error err{};
    set_error_formatted(11, &err, "disk gone");
    EXPECT_STREQ(err.message, "Internal failure. disk gone");
}

}  // namespace
}  // namespace qvo
