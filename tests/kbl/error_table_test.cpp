// Error codes, their texts, message providers and the errno map.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "kbl/error_table.h"
#include "kbl/kbl_os.h"

namespace kbl {
namespace {

class error_table : public ::testing::Test {
protected:
    void SetUp() override {
        reset_error_tables_for_test();
        init_error_messages();
        init_status_messages();
    }
    void TearDown() override { reset_error_tables_for_test(); }
};

TEST_F(error_table, plain_fill_removes_placeholders_with_their_blank) {
    register_message_provider(status_message, 8);
    struct row {
        std::uint64_t code;
        const char* message;
    };
    const row rows[] = {
        {0, ""},
        {27, "The driver is not loaded."},
        {5008, "Device is busy, some resources are unavailable."},
        {11, "Internal failure."},
        {17, "%s is not available."},
        {12, "Missing required to perform function.."},
        {43, "Sector size %u bytes does not match required multiplier %u."},
        {102, "Unrecognized internal error."},
    };
    for (const auto& r : rows) {
        qvo_error e{};
        EXPECT_EQ(set_error(r.code, &e), r.code);
        EXPECT_EQ(e.code, r.code);
        EXPECT_STREQ(e.message, r.message) << r.code;
    }
}

TEST_F(error_table, formatted_fill_and_null_record) {
    register_message_provider(status_message, 8);
    qvo_error e{};
    EXPECT_EQ(set_error_formatted(5008, &e, "zdv0"), 5008u);
    EXPECT_STREQ(e.message, "Device 'zdv0' is busy, some resources are unavailable.");
    EXPECT_EQ(set_error_formatted(5, &e, 389u, "host"), 5u);
    EXPECT_STREQ(e.message, "Attribute 389 is not settable for object host.");
    EXPECT_EQ(set_error(27, nullptr), 27u);
    EXPECT_EQ(set_error_formatted(17, nullptr, "x"), 17u);
}

TEST_F(error_table, status_texts_come_only_through_the_registered_provider) {
    qvo_error e{};
    set_error(29, &e);
    EXPECT_STREQ(e.message, "Unrecognized internal error.");
    register_message_provider(status_message, 8);
    set_error(29, &e);
    EXPECT_STREQ(e.message, "API version mismatch between device(s) and the Veltrano driver.");
}

TEST_F(error_table, storage_layer_texts_appear_after_its_start) {
    qvo_error e{};
    set_error(30001, &e);
    EXPECT_STREQ(e.message, "Unrecognized internal error.");
    ASSERT_EQ(kbl_os_init(0, nullptr), 0u);
    set_error(30001, &e);
    EXPECT_STREQ(e.message, "Cache of system data (LVM, blkid, etc) is not ready");
    kbl_os_fini();
}

const char* provider_a(std::uint64_t code) { return code == 40000 ? "from a" : nullptr; }
const char* provider_b(std::uint64_t code) { return code == 40000 ? "from b" : nullptr; }
const char* provider_c(std::uint64_t code) { return code == 50000 ? "from c" : nullptr; }

TEST_F(error_table, registering_a_tag_again_reuses_its_slot_and_a_full_table_stores_nothing) {
    register_message_provider(provider_a, 40000);
    register_message_provider(provider_b, 40000);
    EXPECT_STREQ(error_message(40000), "from b");
    for (std::uint64_t tag = 1; tag < provider_slots; ++tag) register_message_provider(provider_a, 60000 + tag);
    register_message_provider(provider_c, 50000);  // all 20 slots are taken
    EXPECT_STREQ(error_message(50000), "Unrecognized internal error.");
}

TEST_F(error_table, errno_maps_either_sign_and_zero_leaves_the_record) {
    struct row {
        int err;
        std::uint64_t code;
    };
    const row rows[] = {{EPERM, 25}, {ENOENT, 2}, {ENXIO, 2},  {ENODEV, 2},  {EINTR, 23}, {EIO, 35},
                        {ENOMEM, 6}, {EACCES, 3}, {EBUSY, 32}, {EINVAL, 36}, {ENOTTY, 11}, {EAGAIN, 11}};
    for (const auto& r : rows) {
        qvo_error e{};
        EXPECT_EQ(error_from_errno(r.err, &e), r.code) << r.err;
        EXPECT_EQ(error_from_errno(-r.err, &e), r.code) << -r.err;
        EXPECT_EQ(e.code, r.code);
    }
    qvo_error e{};
    set_error(27, &e);
    EXPECT_EQ(error_from_errno(0, &e), 0u);
    EXPECT_EQ(e.code, 27u);
    EXPECT_STREQ(e.message, "The driver is not loaded.");
    error_from_errno(-ENOTTY, &e);
    EXPECT_STREQ(e.message, "Internal failure.");
}

}  // namespace
}  // namespace kbl
