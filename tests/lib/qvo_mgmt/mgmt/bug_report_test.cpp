// Bug reports ordered by a server: a CREATE_SYSTEM_LOG command on the host
// makes a report into the transfer folder or a local folder, one report at a
// time, and requests the manager cannot serve are refused with their reason.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "lib/qvo_mgmt/bug_report/bug_report_gatherer.h"
#include "lib/qvo_mgmt/mgmt/bug_report_mgr.h"
#include "lib/qvo_mgmt/mgmt/host_identity.h"
#include "lib/qvo_mgmt/mgmt/host_mgr.h"
#include "lib/qvo_mgmt/mgmt/mgmt_host_mgr.h"
#include "lib/qvo_mgmt/mgmt/mgmt_product.h"
#include "lib/qvo_mgmt/mgmt/production_mgmt_api.h"
#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"
#include "lib/qvo_mgmt/transfer/file_transfer_svc.h"
#include "log_capture.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

namespace fs = std::filesystem;

const_string_ptr text(const std::string& s) {
    return std::make_shared<const std::string>(s);
}

// A gatherer that adds one file and can hold the report until released.
struct test_gatherer : bug_report_gatherer {
    const std::string& name() const override {
        static const std::string n = "test";
        return n;
    }
    std::uint64_t gather(std::shared_ptr<bug_report_service> service) override {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return !hold; });
        std::ofstream(service->get_output_dir() / "note.txt") << "gathered";
        output_dir = service->get_output_dir();
        work_mode = fs::status(output_dir.parent_path()).permissions() & fs::perms::all;
        return code;
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        hold = false;
        cv.notify_all();
    }
    void wait_entered() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return entered; });
    }
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;
    bool entered = false;
    std::uint64_t code = 0;
    fs::path output_dir;
    fs::perms work_mode{};
};

class bug_reports : public testing::Test {
protected:
    void SetUp() override {
        setenv("TEMP", (dir / "temp").c_str(), 1);
        fs::create_directories(dir / "temp");
        file_transfer_svc::initialize(std::make_shared<file_transfer_svc>(dir / "transfer"));
        set_host_uuid(text("host-1"));
        clear_product_registry();
        register_product(std::make_shared<mgmt_product>(std::make_shared<production_mgmt_api>()));
        data = std::make_unique<veltra_data_mgr>(nullptr, false, false);
        clear_bug_report_gatherers_for_test();  // only the test's gatherer
        register_bug_report_gatherer(gatherer);
        data->update(nullptr);  // the host object exists from here
        reports =
            std::dynamic_pointer_cast<bug_report_mgr>(data->get_manager(mobj_type_bug_report));
    }
    void TearDown() override {
        gatherer->release();
        data.reset();
        clear_product_registry();
        clear_bug_report_gatherers_for_test();
        file_transfer_svc::release_instance();
        unsetenv("TEMP");
    }
    std::shared_ptr<command_priv> order(const std::string& uuid, const std::string& params = "") {
        auto command = std::make_shared<command_priv>();
        command->set_uuid(text(uuid));
        command->set_type_attr(0x20);
        command->set_op_parent_obj_type(mobj_type_host);
        command->set_op_parent_obj(text("host-1"));
        if (!params.empty()) command->set_params(text(params));
        EXPECT_TRUE(data->get_command_manager()->start_command(command));
        return command;
    }
    // Runs the command manager's passes until the command has finished.
    void finish(const std::shared_ptr<command_priv>& command) {
        for (int i = 0; i < 3000 && !command->has_timestamp_end(); ++i) {
            data->get_command_manager()->update_cache(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(command->has_timestamp_end()) << "the report did not end";
    }
    test::temp_dir dir{"bugreport"};
    std::shared_ptr<test_gatherer> gatherer = std::make_shared<test_gatherer>();
    std::unique_ptr<veltra_data_mgr> data;
    std::shared_ptr<bug_report_mgr> reports;
};

TEST_F(bug_reports, an_ordered_report_lands_in_the_transfer_folder_under_its_name) {
    ASSERT_NE(reports, nullptr);
    auto command = order("cmd-1");
    finish(command);
    EXPECT_EQ(command->get_result_code(), 0u);
    auto report = std::dynamic_pointer_cast<bug_report_priv>(reports->get_object_bucket("cmd-1"));
    ASSERT_NE(report, nullptr);
    ASSERT_TRUE(report->has_out_filename());
    const std::string name = *report->get_out_filename();
    EXPECT_EQ(name.rfind("qvo-systemlog_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 8), ".tar.bz2");
    EXPECT_TRUE(fs::exists(dir / "transfer" / name));
    EXPECT_FALSE(report->has_phase()) << "the phase goes with the result";
    // The bundle was made in a private folder of its own, not in the shared one.
    EXPECT_EQ(gatherer->output_dir.filename().string().rfind("qvo-systemlog_", 0), 0u);
    EXPECT_NE(gatherer->output_dir.parent_path(), dir / "temp");
    EXPECT_EQ(gatherer->work_mode, fs::perms::owner_all);
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "temp")) ++left;
    EXPECT_EQ(left, 0u) << "nothing of the report stays in the temporary folder";
}

TEST_F(bug_reports, a_local_save_location_keeps_the_report_out_of_the_transfer_folder) {
    fs::create_directories(dir / "usb");
    auto command = order("cmd-2", "1851:" + (dir / "usb").string());
    finish(command);
    EXPECT_EQ(command->get_result_code(), 0u);
    std::size_t saved = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "usb")) ++saved;
    EXPECT_EQ(saved, 1u);
    EXPECT_FALSE(fs::exists(dir / "transfer") && !fs::is_empty(dir / "transfer"));
}

TEST_F(bug_reports, one_report_at_a_time_and_a_gatherers_code_fails_the_report) {
    gatherer->hold = true;
    auto first = order("cmd-3");
    gatherer->wait_entered();
    // The host shows the report as its current command while it runs.
    auto hosts = std::dynamic_pointer_cast<host_mgr>(data->get_manager(mobj_type_host));
    auto own = std::dynamic_pointer_cast<mgmt_host_mgr>(hosts->find_product_manager(product_mgmt))
                   ->get_host_handle();
    own->update_data_cache(false);
    EXPECT_EQ(own->get_host()->get_current_command(), 0x20);
    EXPECT_EQ(*own->get_host()->get_current_command_phase(), "Generating system log");

    auto second = order("cmd-4");
    finish(second);
    EXPECT_EQ(second->get_result_code(), 32u) << "the device is busy";
    gatherer->code = 90004;
    gatherer->release();
    finish(first);
    EXPECT_EQ(first->get_result_code(), 90004u);
    own->update_data_cache(false);
    EXPECT_FALSE(own->get_host()->has_current_command());
    EXPECT_FALSE(own->get_host()->has_current_command_phase());
    EXPECT_FALSE(std::dynamic_pointer_cast<bug_report_priv>(reports->get_object_bucket("cmd-3"))
                     ->has_out_filename());

    gatherer->code = 0;
    auto third = order("cmd-5");
    finish(third);
    EXPECT_EQ(third->get_result_code(), 0u) << "the slot is free again";
}

TEST_F(bug_reports, requests_the_manager_cannot_serve_are_refused_with_their_reason) {
    test::log_capture log("bug_report_mgr");
    const struct {
        std::shared_ptr<mobj_bucket> request;
        const char* logged;
    } cases[] = {
        {std::make_shared<command_priv>(), "Failed to cast mobj_bucket to bug_report_priv."},
        {std::make_shared<bug_report_priv>(), "bug_report_priv has no op_parent_obj field."},
        {[] {
             auto r = std::make_shared<bug_report_priv>();
             r->set_op_parent_obj(text("no-such-host"));
             return r;
         }(),
         "Cannot resolve a host_hnd from the host uuid: no-such-host."},
    };
    for (const auto& c : cases) {
        qvo_error err{};
        EXPECT_EQ(reports->create_operation_from_bucket(c.request, text("op"), err), nullptr);
        EXPECT_EQ(err.code, 11u);
        EXPECT_TRUE(log.contains("ERROR", c.logged)) << c.logged;
    }
    std::set<std::string> ids;
    reports->get_object_ids(ids);
    EXPECT_TRUE(ids.empty());
}

}  // namespace
}  // namespace qvo
