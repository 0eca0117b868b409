// The writer's side of the hand-over against a server that never answers:
// its record is taken back out and wiped (the writer applies it, so it is
// never applied twice), and a record still pending is never overwritten.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "util/qvo-msrv/bootstrap_config/config_handover.h"

namespace qvo::test {
namespace {

// A hand-over block of a live server whose watchdog never looks at it.
class silent_server : public ::testing::Test {
protected:
    void SetUp() override {
        platform::named_mapping::remove(handover_segment_name);
        ASSERT_EQ(mapping.create(handover_segment_name, sizeof(handover_block)), 0);
        block = static_cast<handover_block*>(mapping.data());
        block->record.reset();
        platform::init_shared_mutex(block->writers);
        platform::init_shared_mutex(block->data);
        platform::init_shared_condition(block->data_ready);
        platform::init_shared_condition(block->applied);
        block->pending = 0;
        block->acknowledged = 0;
        block->owner = ::getpid();
    }
    void TearDown() override {
        mapping.close();
        platform::named_mapping::remove(handover_segment_name);
    }
    static config_bootstrap_data change(std::uint32_t port) {
        config_bootstrap_data data;
        data.reset();
        data.port = port;
        config_bootstrap_data::set_text(data.admin_password, "secret-password");
        data.password_given = 1;
        return data;
    }

    platform::named_mapping mapping;
    handover_block* block = nullptr;
};

TEST_F(silent_server, unacknowledged_record_is_taken_back_and_wiped) {
    const auto data = change(9100);
    EXPECT_FALSE(notify_sibling_cm(&data));
    EXPECT_EQ(block->pending, 0u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&block->record);
    config_bootstrap_data empty;
    empty.reset();
    EXPECT_TRUE(
        std::equal(bytes, bytes + sizeof empty, reinterpret_cast<const unsigned char*>(&empty)));
}

TEST_F(silent_server, pending_record_is_not_overwritten) {
    block->record = change(9200);
    block->pending = 1;
    const auto data = change(9300);
    EXPECT_FALSE(notify_sibling_cm(&data));
    EXPECT_EQ(block->pending, 1u);
    EXPECT_EQ(block->record.port, 9200u);
}

}  // namespace
}  // namespace qvo::test
