#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "lib/qvo_logger/audit_initiator.h"
#include "lib/qvo_mgmt/app/background_svc_mgr.h"
#include "lib/qvo_mgmt/app/service_base.h"
#include "log_capture.h"
#include "platform/win32/event_log.h"
#include "platform/win32/service_control.h"

namespace qvo {
namespace {

// A program whose body waits until it is stopped.
class test_service : public service_base {
public:
    explicit test_service(const std::filesystem::path& static_dir = "/opt/qvo/resources/")
        : service_base("qvo-test", static_dir, "/opt/qvo/doc", "/var/qvo", "/etc/qvo", "/srv/qvo") {
    }
    bool init(int argc, const std::vector<std::string>& argv) override {
        ++inits;
        args = argv;
        (void)argc;
        return init_result;
    }
    bool configure() override { return configure_result; }
    int run_() override {
        ++runs;
        while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 7;
    }
    void stop() override { stopped = true; }

    std::atomic<int> inits{0}, runs{0};
    std::atomic<bool> stopped{false};
    bool init_result = true, configure_result = true;
    std::vector<std::string> args;
};

class service_frame_test : public testing::Test {
protected:
    void SetUp() override {
        service_base::reset_settings_dirs_for_test();
        default_audit_initiator = "qvo-test";
    }
};

TEST_F(service_frame_test, install_twice_and_remove_twice) {
    test::log_capture capture("background_svc_mgr_win");
    test_service svc;
    EXPECT_TRUE(svc.install_service());
    EXPECT_TRUE(capture.contains("INFO", "Service installed successfully"));
    EXPECT_FALSE(svc.install_service());
    EXPECT_TRUE(capture.contains("ERROR", "CreateService failed (1073)"));
    EXPECT_TRUE(svc.uninstall_service());
    EXPECT_FALSE(svc.uninstall_service());
    EXPECT_TRUE(capture.contains("ERROR", "OpenService failed (1060)"));
    auto events = win32::read_event_journal();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, 0xC0000001u);
    EXPECT_EQ(events[1].strings,
              (std::vector<std::string>{"background_svc_mgr_win", "OpenService failed (1060)"}));
}

TEST_F(service_frame_test, runs_as_a_service_until_stopped) {
    test_service svc;
    ASSERT_TRUE(svc.install_service());
    std::thread controller([&] {
        while (svc.runs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        win32::send_service_control_for_test(SERVICE_CONTROL_INTERROGATE);
        kill(getpid(), SIGTERM);
    });
    EXPECT_EQ(svc.run(nullptr, true), 7);
    controller.join();
    EXPECT_EQ(svc.inits, 1);
    EXPECT_EQ(svc.args, (std::vector<std::string>{"qvo-test"}));

    struct expected {
        DWORD state, accepted, check_point, wait_hint;
    } rows[] = {
        {SERVICE_START_PENDING, 0, 1, 3000},
        {SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0},
        {SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0},  // the interrogation
        {SERVICE_STOP_PENDING, SERVICE_ACCEPT_STOP, 2, 0},
        {SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0},
    };
    auto history = win32::service_status_history();
    ASSERT_EQ(history.size(), std::size(rows));
    for (std::size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(history[i].dwCurrentState, rows[i].state) << i;
        EXPECT_EQ(history[i].dwControlsAccepted, rows[i].accepted) << i;
        EXPECT_EQ(history[i].dwCheckPoint, rows[i].check_point) << i;
        EXPECT_EQ(history[i].dwWaitHint, rows[i].wait_hint) << i;
        EXPECT_EQ(history[i].dwWin32ExitCode, 0u) << i;
    }
}

TEST_F(service_frame_test, a_failed_start_stops_the_service_with_code_13) {
    test_service svc;
    svc.init_result = false;
    ASSERT_TRUE(svc.install_service());
    EXPECT_EQ(svc.run(nullptr, true), 0);
    EXPECT_EQ(svc.runs, 0);
    auto history = win32::service_status_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(history[1].dwWin32ExitCode, 13u);
}

TEST_F(service_frame_test, a_console_start_cannot_reach_the_dispatcher) {
    test_service svc;  // not installed
    EXPECT_EQ(svc.run(nullptr, true), 0);
    EXPECT_EQ(svc.runs, 0);
    auto events = win32::read_event_journal();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 0xC0020001u);
    EXPECT_EQ(events[0].strings, (std::vector<std::string>{
                                     "qvo-test", "StartServiceCtrlDispatcher failed with 1063"}));
}

TEST_F(service_frame_test, console_runs_never_init_and_configure_can_refuse) {
    test_service svc;
    svc.stopped = true;
    EXPECT_EQ(svc.run(nullptr, false), 7);
    EXPECT_EQ(svc.inits, 0);
    svc.configure_result = false;
    EXPECT_EQ(svc.run(nullptr, true), 1);
    EXPECT_EQ(svc.runs, 1);
}

// A console interrupt that arrives while the program holds the lock its
// stop takes: the stop waits for the lock instead of hanging the program.
class locking_service : public service_base {
public:
    locking_service() : service_base("qvo-test", "/a", "/b", "/c", "/d", "/e") {}
    int run_() override {
        {
            std::lock_guard<std::mutex> hold(lock);
            std::raise(SIGINT);  // the handler would run here, on this thread
        }
        std::unique_lock<std::mutex> wait(lock);
        stopped_cv.wait(wait, [this] { return stopped; });
        return 5;
    }
    void stop() override {
        std::lock_guard<std::mutex> hold(lock);
        stopped = true;
        stopped_cv.notify_all();
    }
    static inline locking_service* running = nullptr;
    std::mutex lock;
    std::condition_variable stopped_cv;
    bool stopped = false;
};

TEST_F(service_frame_test, an_interrupt_stops_the_program_outside_the_signal_handler) {
    locking_service svc;
    locking_service::running = &svc;
    void (*const handler)(int) = [](int) { locking_service::running->stop(); };
    EXPECT_EQ(svc.run(handler, false), 5);
    EXPECT_TRUE(svc.stopped);
    // The relay gave SIGINT back when the program returned.
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(service_frame_test, the_first_service_object_fixes_the_settings_paths) {
    test_service first("/opt/qvo/resources/");
    test_service second("/elsewhere/resources");
    EXPECT_EQ(service_base::static_data_dir, "/opt/qvo/resources");
    EXPECT_EQ(service_base::runtime_data_dir, "/var/qvo");
    EXPECT_EQ(service_base::config_file, "/etc/qvo");
}

TEST_F(service_frame_test, base_defaults_and_the_manager_results_pass_through) {
    struct only_body : service_base {
        only_body() : service_base("qvo-test", "/a", "/b", "/c", "/d", "/e") {}
        int run_() override { return 3; }
        void stop() override {}
        void use(std::shared_ptr<background_svc_mgr> m) { svc_mgr = std::move(m); }
    } svc;
    EXPECT_TRUE(svc.init(0, {}));
    EXPECT_TRUE(svc.configure());
    struct fixed : background_svc_mgr {
        bool install_service() override { return false; }
        bool uninstall_service() override { return true; }
        int run_as_service(service_run_fn, service_start_fn, service_stop_fn) override { return 9; }
    };
    svc.use(std::make_shared<fixed>());
    EXPECT_FALSE(svc.install_service());
    EXPECT_TRUE(svc.uninstall_service());
    EXPECT_EQ(svc.run(nullptr, true), 9);

    no_op_command_handler none;
    EXPECT_FALSE(none.has_commands());
    EXPECT_FALSE(none.execute_commands());
}

}  // namespace
}  // namespace qvo
