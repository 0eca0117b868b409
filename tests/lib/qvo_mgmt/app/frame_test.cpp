// The agent's frame in small: a data manager over a test product updated by
// an event-loop thread, an operation that holds the application exit, and a
// stop that waits for it.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>

#include "fake_product.h"
#include "lib/qvo_mgmt/app/service_frame.h"
#include "lib/qvo_mgmt/mobj/app_exit_hold.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/op_hnd_base.h"
#include "lib/qvo_mgmt/mobj/status_messages.h"

namespace qvo::test {
namespace {

class firmware_update : public op_hnd_base {
public:
    explicit firmware_update(const std::string& uuid)
        : op_hnd_base(std::make_shared<const std::string>(uuid), 20, false) {
        set_type(8);
        set_op_parent_obj(std::make_shared<const std::string>("device-1"));
    }
    void update_data_cache() override {}
    void update_data_cache(bool) override {}
    std::shared_ptr<mobj_bucket> get_bucket() override { return nullptr; }
    bool rescan_required() override { return false; }
    void* sdk_handle() override { return nullptr; }
    qvo_error start_compound_or_sdk_op() override {
        running = true;
        return qvo_error{};
    }
    qvo_error wait_for_compound_or_sdk_op_result() override {
        running = false;
        return qvo_error{};
    }
    bool is_compound_or_sdk_op_running() const override { return running; }
    std::uint32_t get_compound_or_sdk_op_progress_percent(qvo_error&) const override { return 0; }
    std::atomic<bool> running{false};
};

class counting_callback : public update_cache_callback {
public:
    const std::set<managed_object_type>& run_heralds_if_ready(managed_object_type) override {
        ++calls;
        return none;
    }
    std::atomic<int> calls{0};
    std::set<managed_object_type> none;
};

TEST(agent_frame, a_stop_waits_for_the_operation_that_holds_the_exit) {
    clear_product_registry();
    reset_app_exit_hold_for_test();
    init_error_messages();
    mgmt_status_messages_init();
    register_message_lookup(90000, mgmt_status_message);

    journal log;
    world objects;
    int handle = 0;
    objects[2] = {{"device-1", &handle}};
    auto product = std::make_shared<fake_product>(product_mgmt, std::vector<sdk_product_type>{},
                                                  &log, &objects);
    product->types = {2};
    register_product(product);
    veltra_data_mgr dm(nullptr, true, false);
    dm.set_update_operation_managers(false);

    counting_callback callback;
    std::atomic<int> frames{0};
    event_loop_thread loop;
    stop_gate gate([&loop] { loop.interrupt(); });
    gate.connect();

    auto update = std::make_unique<firmware_update>("op-1");
    ASSERT_EQ(update->start().code, 0u);
    ASSERT_TRUE(update->hold_app_exit());

    ASSERT_TRUE(loop.start([&] {
        dm.connect_managers();
        for (;;) {
            dm.update(&callback);
            ++frames;
            boost::this_thread::sleep(boost::posix_time::milliseconds(1));
        }
    }));
    while (frames < 2) std::this_thread::yield();
    EXPECT_TRUE(dm.get_manager(2)->get_hnd("device-1"));

    gate.stop();  // refused while the update runs
    EXPECT_TRUE(gate.stop_pending());
    EXPECT_TRUE(new_operations_blocked());
    firmware_update late("op-2");
    EXPECT_EQ(late.start().code, 90000u);
    const int before = frames;
    while (frames < before + 3) std::this_thread::yield();  // the loop goes on meanwhile
    EXPECT_TRUE(loop.running());

    update->wait_for_result();  // the result is collected: the hold ends, the stop proceeds
    loop.join();
    EXPECT_FALSE(gate.stop_pending());
    EXPECT_GE(callback.calls, frames);
    EXPECT_FALSE(app_exit_held());
    reset_app_exit_hold_for_test();
}

TEST(agent_frame, a_stop_without_a_hold_ends_the_loop_at_once) {
    reset_app_exit_hold_for_test();
    event_loop_thread loop;
    stop_gate gate([&loop] { loop.interrupt(); });
    gate.connect();
    ASSERT_TRUE(loop.start([] {
        for (;;) boost::this_thread::sleep(boost::posix_time::milliseconds(1));
    }));
    gate.stop();
    loop.join();
    EXPECT_FALSE(loop.running());
    EXPECT_FALSE(new_operations_blocked());
}

}  // namespace
}  // namespace qvo::test
