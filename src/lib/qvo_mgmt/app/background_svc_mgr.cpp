#include "lib/qvo_mgmt/app/background_svc_mgr.h"

#include <log4cxx/logger.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "lib/qvo_logger/event_log_report.h"
#include "platform/win32/event_log.h"
#include "platform/win32/last_error.h"
#include "platform/win32/service_control.h"
#include "platform/win32/shell_folders.h"
#include "platform/win32/wide_text.h"

namespace qvo {

namespace {

log4cxx::LoggerPtr logger() {
    return log4cxx::Logger::getLogger("background_svc_mgr_win");
}

// Process-wide state of the running service.
struct service_state {
    std::mutex lock;
    std::u16string name;
    service_run_fn run_fn;
    service_start_fn start_fn;
    service_stop_fn stop_fn;
    int exit_code = 0;
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, 0, 0, 0, 0, 0, 0};
    SERVICE_STATUS_HANDLE status_handle = nullptr;
    DWORD check_point = 1;
    std::mutex stop_lock;
    std::condition_variable stop_changed;
    bool stop_signalled = false;
};

service_state& state() {
    static service_state s;
    return s;
}

void fail(const std::string& what) {
    const std::string text = what + " (" + std::to_string(GetLastError()) + ")";
    LOG4CXX_ERROR(logger(), text);
    report_to_event_log(logger(), text, event_level_error, event_id_error);
}

// Stores and reports a state: no controls while start is pending; the check
// point counts only pending states.
void report_status(DWORD current, DWORD exit_code, DWORD wait_hint) {
    auto& s = state();
    SERVICE_STATUS copy;
    SERVICE_STATUS_HANDLE handle;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.status.dwCurrentState = current;
        s.status.dwWin32ExitCode = exit_code;
        s.status.dwWaitHint = wait_hint;
        s.status.dwControlsAccepted = current == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
        s.status.dwCheckPoint =
            current == SERVICE_RUNNING || current == SERVICE_STOPPED ? 0 : s.check_point++;
        copy = s.status;
        handle = s.status_handle;
    }
    SetServiceStatus(handle, &copy);
}

// An own report of a failed dispatcher call, under the service's name.
void report_own_failure(const char* function) {
    const DWORD error = GetLastError();
    auto& s = state();
    HANDLE source = RegisterEventSourceW(nullptr, s.name.c_str());
    if (!source) return;
    char text[81];
    std::snprintf(text, sizeof text, "%s failed with %lu", function,
                  static_cast<unsigned long>(error));
    const auto wide_text = win32::to_wide(text);
    LPCWSTR strings[] = {s.name.c_str(), wide_text.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0xC0020001, nullptr, 2, 0, strings, nullptr);
    DeregisterEventSource(source);
}

void control_handler(DWORD control) {
    if (control == SERVICE_CONTROL_STOP) {
        report_status(SERVICE_STOP_PENDING, 0, 0);
        auto& s = state();
        {
            std::lock_guard<std::mutex> lock(s.stop_lock);
            s.stop_signalled = true;
        }
        s.stop_changed.notify_all();
        if (s.stop_fn) s.stop_fn();
        return;
    }
    DWORD current;
    {
        std::lock_guard<std::mutex> lock(state().lock);
        current = state().status.dwCurrentState;
    }
    report_status(current, 0, 0);
}

void service_main(DWORD argc, LPWSTR* argv) {
    auto& s = state();
    s.status_handle = RegisterServiceCtrlHandlerW(s.name.c_str(), control_handler);
    if (!s.status_handle) {
        report_own_failure("RegisterServiceCtrlHandler");
        return;
    }
    report_status(SERVICE_START_PENDING, 0, 3000);
    {
        std::lock_guard<std::mutex> lock(s.stop_lock);
        s.stop_signalled = false;
    }
    // Each wide character taken as its low byte, as the platform's narrow copies are.
    std::vector<std::string> args;
    for (DWORD i = 0; i < argc; ++i) {
        std::string a;
        for (const WCHAR* c = argv[i]; c && *c; ++c) a += static_cast<char>(*c & 0xff);
        args.push_back(a);
    }
    std::vector<char*> arg_ptrs;
    for (auto& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);

    if (s.start_fn && s.start_fn(static_cast<int>(args.size()), arg_ptrs.data())) {
        report_status(SERVICE_RUNNING, 0, 0);
        s.exit_code = s.run_fn ? s.run_fn() : 0;
        std::unique_lock<std::mutex> lock(s.stop_lock);
        s.stop_changed.wait(lock, [&] { return s.stop_signalled; });
        lock.unlock();
        report_status(SERVICE_STOPPED, 0, 0);
    } else {
        report_status(SERVICE_STOPPED, ERROR_INVALID_DATA, 0);
    }
}

}  // namespace

background_svc_mgr_win::background_svc_mgr_win(const std::string& name) {
    for (char c : name) name_ += static_cast<char16_t>(static_cast<unsigned char>(c));
    state().name = name_;
}

bool background_svc_mgr_win::install_service() {
    WCHAR path[MAX_PATH];
    if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) {
        fail("Cannot install service");
        return false;
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        fail("OpenSCManager failed");
        return false;
    }
    SC_HANDLE service =
        CreateServiceW(manager, name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path,
                       nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!service) {
        fail("CreateService failed");
        CloseServiceHandle(manager);
        return false;
    }
    LOG4CXX_INFO(logger(), "Service installed successfully");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return true;
}

bool background_svc_mgr_win::uninstall_service() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        fail("OpenSCManager failed");
        return false;
    }
    SC_HANDLE service = OpenServiceW(manager, name_.c_str(), DELETE);
    if (!service) {
        fail("OpenService failed");
        CloseServiceHandle(manager);
        return false;
    }
    bool result = DeleteService(service) != FALSE;
    if (result)
        LOG4CXX_INFO(logger(), "Service deleted successfully");
    else
        fail("DeleteService failed");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

int background_svc_mgr_win::run_as_service(service_run_fn run_fn, service_start_fn start_fn,
                                           service_stop_fn stop_fn) {
    auto& s = state();
    s.name = name_;
    s.run_fn = std::move(run_fn);
    s.start_fn = std::move(start_fn);
    s.stop_fn = std::move(stop_fn);
    s.exit_code = 0;
    s.check_point = 1;
    std::u16string name = name_;
    const SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) report_own_failure("StartServiceCtrlDispatcher");
    return s.exit_code;
}

}  // namespace qvo
