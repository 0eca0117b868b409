#include "platform/win32/service_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "platform/win32/last_error.h"

namespace {

SC_HANDLE install(const char16_t* name) {
    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = CreateServiceW(m, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"/opt/qvo/bin/agent",
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
    CloseServiceHandle(m);
    return s;
}

TEST(service_database, install_twice_and_remove_twice) {
    SC_HANDLE s = install(u"qvo-test");
    ASSERT_TRUE(s);
    CloseServiceHandle(s);
    EXPECT_FALSE(install(u"qvo-test"));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    auto services = qvo::win32::installed_services();
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].binary_path, "/opt/qvo/bin/agent");
    EXPECT_EQ(services[0].start_type, SERVICE_DEMAND_START);

    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE opened = OpenServiceW(m, u"qvo-test", DELETE);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(DeleteService(opened));
    EXPECT_FALSE(DeleteService(opened));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    CloseServiceHandle(opened);
    EXPECT_FALSE(OpenServiceW(m, u"qvo-test", DELETE));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    CloseServiceHandle(m);
    EXPECT_FALSE(OpenSCManagerW(u"other-host", nullptr, SC_MANAGER_ALL_ACCESS));
}

std::atomic<int> stops{0};
SERVICE_STATUS_HANDLE status_handle = nullptr;

void report(DWORD state) {
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
    SetServiceStatus(status_handle, &s);
}

void handler(DWORD control) {
    if (control == SERVICE_CONTROL_STOP) {
        ++stops;
        report(SERVICE_STOPPED);
    }
}

void service_main(DWORD, LPWSTR*) {
    status_handle = RegisterServiceCtrlHandlerW(u"qvo-test", handler);
    report(SERVICE_RUNNING);
}

TEST(service_dispatcher, runs_in_the_foreground_until_sigterm_stops_it) {
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"qvo-test"), service_main},
                                    {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherW(table));  // not installed: not started by the manager
    EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);

    CloseServiceHandle(install(u"qvo-test"));
    std::thread killer([] {
        while (qvo::win32::service_status_history().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(getpid(), SIGTERM);
    });
    EXPECT_TRUE(StartServiceCtrlDispatcherW(table));
    killer.join();
    EXPECT_EQ(stops, 1);
    auto history = qvo::win32::service_status_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].dwCurrentState, SERVICE_RUNNING);
    EXPECT_EQ(history[1].dwCurrentState, SERVICE_STOPPED);
    EXPECT_FALSE(qvo::win32::send_service_control_for_test(SERVICE_CONTROL_STOP));
}

}  // namespace
