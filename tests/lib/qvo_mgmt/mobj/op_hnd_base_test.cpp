#include "lib/qvo_mgmt/mobj/op_hnd_base.h"

#include <gtest/gtest.h>

#include "fake_product.h"
#include "lib/qvo_mgmt/app/utc_clock.h"
#include "lib/qvo_mgmt/mobj/app_exit_hold.h"
#include "lib/qvo_mgmt/mobj/command_mgr.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/op_mgr_base.h"
#include "lib/qvo_mgmt/mobj/status_messages.h"

namespace qvo::test {
namespace {

// An operation whose work the test drives: running, progress, result.
class fake_op : public op_hnd_base {
public:
    explicit fake_op(const std::string& uuid, std::uint32_t op_type = 4, bool sub = false)
        : op_hnd_base(std::make_shared<const std::string>(uuid), 19, sub) {
        set_type(op_type);
    }
    void update_data_cache() override { update_data_cache(false); }
    void update_data_cache(bool) override { ++refreshes; }
    std::shared_ptr<mobj_bucket> get_bucket() override { return record; }
    bool rescan_required() override { return false; }
    void* sdk_handle() override { return nullptr; }
    qvo_error start_compound_or_sdk_op() override {
        ++starts;
        running = true;
        return qvo_error{};
    }
    qvo_error wait_for_compound_or_sdk_op_result() override {
        running = false;
        return result;
    }
    bool is_compound_or_sdk_op_running() const override { return running; }
    std::uint32_t get_compound_or_sdk_op_progress_percent(qvo_error& err) const override {
        err.code = progress_error;
        return progress;
    }

    bool running = false;
    std::uint32_t progress = 0;
    std::uint64_t progress_error = 0;
    qvo_error result{};
    int starts = 0;
    int refreshes = 0;
    std::shared_ptr<mobj_bucket> record = std::make_shared<sample_bucket>();
};

class operations : public testing::Test {
protected:
    void SetUp() override {
        reset_app_exit_hold_for_test();
        init_error_messages();
        mgmt_status_messages_init();
        register_message_lookup(90000, mgmt_status_message);
        set_utc_clock_for_test([this] { return now; });
        hold_conn = connect_app_exit_hold_changed([this](bool held) { holds.push_back(held); });
        holders_conn = connect_app_exit_holders_changed([this] { ++holder_changes; });
    }
    void TearDown() override {
        hold_conn.disconnect();
        holders_conn.disconnect();
        set_utc_clock_for_test({});
        reset_app_exit_hold_for_test();
    }
    std::int64_t now = 5000;
    std::vector<bool> holds;
    int holder_changes = 0;
    boost::signals2::connection hold_conn, holders_conn;
};

TEST_F(operations, a_new_operation_is_initialising) {
    fake_op op("op1");
    EXPECT_EQ(op.get_status(), op_status_init);
    EXPECT_EQ(*op.get_phase(), "Initializing");
    EXPECT_FALSE(op.has_timestamp_start());
    EXPECT_FALSE(op.has_result_code());
}

TEST_F(operations, status_follows_the_work) {
    fake_op op("op1");
    op.set_status(op_status_running);
    EXPECT_EQ(op.start().code, 0u);
    EXPECT_EQ(op.get_timestamp_start(), 5000u);
    EXPECT_TRUE(op.get_is_latest());
    op.set_status(op_status_stopped);
    EXPECT_EQ(op.get_status(), op_status_running);  // the work still runs
    op.running = false;
    EXPECT_EQ(op.get_status(), op_status_stopped);
}

TEST_F(operations, progress_reads_keep_the_last_value_on_failure) {
    fake_op op("op1");
    op.progress = 40;
    EXPECT_TRUE(op.has_progress_percent());
    op.progress = 90;
    op.progress_error = 9;
    EXPECT_FALSE(op.has_progress_percent());
    EXPECT_EQ(op.get_progress_percent(), 40u);
}

TEST_F(operations, the_result_records_steps_time_and_status) {
    fake_op format("op1", 4);
    format.start();
    now = 5060;
    format.result.code = 57;
    EXPECT_EQ(format.wait_for_result().code, 57u);  // passed through unchanged
    EXPECT_EQ(*format.get_sub_operations_executed(), "4");
    EXPECT_EQ(format.get_timestamp_end(), 5060u);
    EXPECT_EQ(format.get_status(), op_status_stopped);

    fake_op compound("op2", 1);
    compound.set_sub_operations_executed(std::make_shared<const std::string>("2,1"));
    compound.wait_for_result();
    EXPECT_EQ(*compound.get_sub_operations_executed(), "2,1");

    fake_op cleared("op3", 8);  // a cleared list is extended after its old text
    cleared.set_sub_operations_executed(std::make_shared<const std::string>("2"));
    cleared.clear_sub_operations_executed();
    cleared.wait_for_result();
    EXPECT_EQ(*cleared.get_sub_operations_executed(), "2,8");
}

TEST_F(operations, blocked_operations_refuse_to_start) {
    block_new_operations();
    fake_op op("op1");
    const auto err = op.start();
    EXPECT_EQ(err.code, 90000u);
    EXPECT_STREQ(err.message, "Operation not started - agent was blocking new operations.");
    EXPECT_EQ(op.starts, 0);
    EXPECT_FALSE(op.has_timestamp_start());
    EXPECT_FALSE(op.has_is_latest());
}

TEST_F(operations, the_exit_hold_counts_every_holder) {
    set_app_exit_hold(true, "A");
    set_app_exit_hold(true, "B");
    set_app_exit_hold(false, "A");
    EXPECT_EQ(holds, (std::vector<bool>{true}));
    EXPECT_EQ(holder_changes, 3);
    set_app_exit_hold(false, "B");
    EXPECT_EQ(holds, (std::vector<bool>{true, false}));
    set_app_exit_hold(false, "B");  // releasing into an empty hold does nothing
    EXPECT_EQ(holder_changes, 4);
}

TEST_F(operations, two_operations_on_one_object_hold_the_exit_until_both_end) {
    auto first = std::make_unique<fake_op>("op1", 8);
    auto second = std::make_unique<fake_op>("op2", 8);
    auto parent = std::make_shared<const std::string>("device-1");
    first->set_op_parent_obj(parent);
    second->set_op_parent_obj(parent);
    EXPECT_TRUE(first->hold_app_exit());
    EXPECT_TRUE(second->hold_app_exit());
    first->wait_for_result();
    EXPECT_FALSE(first->holds_app_exit());
    EXPECT_TRUE(app_exit_held());  // the second update still runs
    second.reset();                // destroyed before its result was collected
    EXPECT_FALSE(app_exit_held());
    EXPECT_EQ(holds, (std::vector<bool>{true, false}));

    fake_op orphan("op3", 8);  // no parent: nothing to hold
    EXPECT_FALSE(orphan.hold_app_exit());
}

class fake_op_mgr : public op_mgr_base {
public:
    using op_mgr_base::op_mgr_base;
    managed_object_type get_type() const override { return 19; }
    sdk_product_type get_product_type() const override { return product_kbl; }
    std::shared_ptr<op_hnd_base> create_operation_from_bucket(std::shared_ptr<mobj_bucket>,
                                                              std::shared_ptr<const std::string>,
                                                              qvo_error&) override {
        return nullptr;
    }
};

TEST_F(operations, operation_managers_register_and_remove_keeping_the_last_record) {
    clear_product_registry();
    veltra_data_mgr dm(nullptr, false, false);
    fake_op_mgr mgr(dm);
    std::vector<std::string> seen;
    mgr.connect_availability([&](std::shared_ptr<hnd_identity> h, bool up) {
        seen.push_back((up ? "+" : "-") + h->uuid());
    });
    auto parent = std::make_shared<const std::string>("device-1");

    std::shared_ptr<op_hnd_base> op = std::make_shared<fake_op>("op1");
    auto* raw = static_cast<fake_op*>(op.get());
    mgr.add_operation_handler(op, parent);
    EXPECT_EQ(mgr.get_hnd("op1"), op);
    EXPECT_EQ(raw->refreshes, 1);
    EXPECT_EQ(*op->get_op_parent_obj(), "device-1");

    std::shared_ptr<op_hnd_base> sub = std::make_shared<fake_op>("op2", 1, true);
    mgr.add_operation_handler(sub, parent);
    EXPECT_FALSE(mgr.get_hnd("op2"));  // prepared, not listed
    EXPECT_EQ(static_cast<fake_op*>(sub.get())->refreshes, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"+op1"}));

    auto last = op->get_bucket();
    auto alias = op;
    mgr.remove_operation_handler(op);
    EXPECT_FALSE(op);
    mgr.remove_operation_handler(op);  // an empty pointer: nothing
    EXPECT_FALSE(mgr.get_hnd("op1"));
    EXPECT_EQ(mgr.get_removed_operation_data("op1"), last);
    EXPECT_FALSE(mgr.get_removed_operation_data("nobody"));
    EXPECT_EQ(seen.size(), 1u);  // removal raises no signal

    mgr.remove_operation_handler(sub);  // not listed: nothing kept, pointer reset
    EXPECT_FALSE(sub);
    EXPECT_FALSE(mgr.get_removed_operation_data("op2"));

    auto again1 = std::make_shared<fake_op>("op9");
    auto again2 = std::make_shared<fake_op>("op9");
    mgr.add_operation_handler(again1, parent);
    mgr.add_operation_handler(again2, parent);
    EXPECT_EQ(mgr.get_hnd("op9"), again2);
}

}  // namespace
}  // namespace qvo::test
