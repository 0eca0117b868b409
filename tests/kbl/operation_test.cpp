// Operations: start, progress, and the result collected once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kbl/error_table.h"
#include "kbl/kbl.h"
#include "kbl/operation_handle.h"

namespace kbl {
namespace {

// An operation whose steps record themselves; the run waits for a release.
class toy_operation : public operation_handle {
public:
    ~toy_operation() override { end_pending_steps(); }
    object_kind kind() const override { return object_kind::nmx_format; }
    const char* type_name() const override { return "nmx_format"; }
    std::uint64_t attribute_group(std::uint32_t, std::uint16_t*, qvo_error* e) override {
        return set_error(err_no_interface, e);
    }
    std::uint64_t check(qvo_error* e) override {
        steps.push_back("check");
        return check_code ? set_error(check_code, e) : 0;
    }
    std::uint64_t run(qvo_error* e) override {
        steps.push_back("run");
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return run_code ? set_error(run_code, e) : 0;
    }
    std::uint64_t finish(qvo_error* e) override {
        steps.push_back(e ? "finish" : "finish-without-record");
        return 0;
    }
    std::uint64_t clean_up(qvo_error*) override {
        steps.push_back("clean_up");
        return 0;
    }
    std::uint8_t progress() override { return 40; }

    std::vector<std::string> steps;
    std::uint64_t check_code = 0;
    std::uint64_t run_code = 0;
    std::atomic<bool> release{false};
};

class operation : public ::testing::Test {
protected:
    void SetUp() override { init_error_messages(); }
};

TEST_F(operation, runs_on_its_own_thread_and_reports_progress) {
    auto* op = new toy_operation;
    kbl_handle* h = op;
    EXPECT_EQ(kbl_op_get_progress_percent(h), 0);
    EXPECT_EQ(kbl_op_start(h, nullptr), 0u);
    EXPECT_TRUE(kbl_op_is_running(h));
    EXPECT_EQ(kbl_op_get_progress_percent(h), 40);
    op->release = true;
    qvo_error e{};
    EXPECT_EQ(kbl_op_wait_for_result(h, &e), 0u);
    EXPECT_FALSE(kbl_op_is_running(h));
    EXPECT_EQ(kbl_op_get_progress_percent(h), 100);
    EXPECT_EQ(kbl_op_wait_for_result(h, &e), 0u);  // steps run once
    EXPECT_EQ(op->steps, (std::vector<std::string>{"check", "run", "finish", "clean_up"}));
    kbl_destroy(&h, nullptr);
}

TEST_F(operation, a_failed_check_shows_only_in_the_result) {
    auto* op = new toy_operation;
    op->check_code = 8;
    kbl_handle* h = op;
    EXPECT_EQ(kbl_op_start(h, nullptr), 0u);
    EXPECT_FALSE(kbl_op_is_running(h));
    EXPECT_EQ(kbl_op_get_progress_percent(h), 0);
    qvo_error e{};
    EXPECT_EQ(kbl_op_wait_for_result(h, &e), 8u);
    EXPECT_EQ(e.code, 8u);
    EXPECT_EQ(op->steps, (std::vector<std::string>{"check"}));
    kbl_destroy(&h, nullptr);
}

TEST_F(operation, a_failed_run_gives_finish_no_record) {
    auto* op = new toy_operation;
    op->run_code = 35;
    op->release = true;
    kbl_handle* h = op;
    kbl_op_start(h, nullptr);
    qvo_error e{};
    EXPECT_EQ(kbl_op_wait_for_result(h, &e), 35u);
    EXPECT_STREQ(e.message, "Failed to read from or write to the device.");
    EXPECT_EQ(op->steps, (std::vector<std::string>{"check", "run", "finish-without-record", "clean_up"}));
    kbl_destroy(&h, nullptr);
}

TEST_F(operation, destroying_a_started_operation_waits_and_cleans_up) {
    auto* op = new toy_operation;
    kbl_handle* h = op;
    kbl_op_start(h, nullptr);
    std::thread releaser([op] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        op->release = true;
    });
    kbl_destroy(&h, nullptr);  // must not free the operation under its run
    releaser.join();
}

TEST_F(operation, other_handles_are_not_operations) {
    kbl_handle* host = nullptr;
    ASSERT_EQ(kbl_host_create(&host, nullptr), 0u);
    qvo_error e{};
    EXPECT_EQ(kbl_op_start(host, &e), 1u);
    EXPECT_EQ(kbl_op_wait_for_result(host, &e), 1u);
    EXPECT_FALSE(kbl_op_is_running(host));
    EXPECT_EQ(kbl_op_get_progress_percent(host), 0);
    kbl_destroy(&host, nullptr);
}

}  // namespace
}  // namespace kbl
