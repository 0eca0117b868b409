#include "platform/win32/service_control.h"

#include <json/json.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/win32/file_store.h"
#include "platform/win32/last_error.h"
#include "platform/places/places.h"
#include "platform/win32/wide_text.h"

namespace {

using qvo::win32::installed_service;

struct sc_object {
    enum kind_t { manager, service } kind;
    std::string name;
};

std::filesystem::path database_file() {
    return qvo::platform::state_dir() / "services.json";
}
std::filesystem::path database_lock() {
    return qvo::platform::state_dir() / "services.lock";
}

std::vector<installed_service> read_database() {
    std::vector<installed_service> out;
    const auto text = qvo::platform::read_whole_file(database_file());
    if (!text) return out;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text->data(), text->data() + text->size(), &root, &errors)) return out;
    for (const auto& s : root["services"]) {
        installed_service svc;
        svc.name = s["name"].asString();
        svc.display_name = s["display_name"].asString();
        svc.binary_path = s["binary_path"].asString();
        svc.service_type = s["service_type"].asUInt();
        svc.start_type = s["start_type"].asUInt();
        svc.error_control = s["error_control"].asUInt();
        out.push_back(svc);
    }
    return out;
}

bool write_database(const std::vector<installed_service>& services) {
    Json::Value root;
    root["services"] = Json::Value(Json::arrayValue);
    for (const auto& s : services) {
        Json::Value v;
        v["name"] = s.name;
        v["display_name"] = s.display_name;
        v["binary_path"] = s.binary_path;
        v["service_type"] = s.service_type;
        v["start_type"] = s.start_type;
        v["error_control"] = s.error_control;
        root["services"].append(v);
    }
    Json::StreamWriterBuilder builder;
    return !qvo::platform::replace_file_atomically(database_file(),
                                                   Json::writeString(builder, root) + "\n");
}

bool is_installed(const std::string& name) {
    for (const auto& s : read_database())
        if (s.name == name) return true;
    return false;
}

std::string narrow(LPCWSTR text) {
    return text ? qvo::win32::to_narrow(text) : std::string();
}

// The one service this process runs.
struct running_service {
    std::mutex lock;
    std::condition_variable changed;
    bool active = false;
    std::string name;
    LPHANDLER_FUNCTION handler = nullptr;
    std::deque<DWORD> controls;
    bool stopped = false;
    bool main_returned = false;
    std::vector<SERVICE_STATUS> history;
};

running_service& service() {
    static running_service s;
    return s;
}

int signal_pipe[2] = {-1, -1};

void on_sigterm(int) {
    const DWORD control = SERVICE_CONTROL_STOP;
    const int saved = errno;
    if (signal_pipe[1] >= 0) [[maybe_unused]]
        auto n = write(signal_pipe[1], &control, sizeof control);
    errno = saved;
}

// Turns SIGTERM (through the pipe) into stop controls while a service runs.
void watch_signals() {
    DWORD control = 0;
    while (read(signal_pipe[0], &control, sizeof control) == static_cast<ssize_t>(sizeof control)) {
        if (control == 0) return;  // the dispatcher is done
        qvo::win32::send_service_control_for_test(control);
    }
}

void record_status(const std::string& name, const SERVICE_STATUS& status) {
    Json::Value v;
    v["state"] = status.dwCurrentState;
    v["accepted"] = status.dwControlsAccepted;
    v["exit_code"] = status.dwWin32ExitCode;
    v["check_point"] = status.dwCheckPoint;
    v["wait_hint"] = status.dwWaitHint;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    try {
        std::ofstream out(qvo::platform::state_dir() / ("service-" + name + ".status.jsonl"),
                          std::ios::app);
        out << Json::writeString(builder, v) << "\n";
    } catch (const std::exception&) {
        // the in-memory history still has it
    }
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD) {
    if (machine || database) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return new sc_object{sc_object::manager, {}};
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display_name, DWORD,
                         DWORD service_type, DWORD start_type, DWORD error_control,
                         LPCWSTR binary_path, LPCWSTR, LPDWORD, LPCWSTR, LPCWSTR, LPCWSTR) {
    auto* m = static_cast<sc_object*>(manager);
    if (!m || m->kind != sc_object::manager || !name || !*name) {
        SetLastError(!m ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        qvo::platform::file_lock lock(database_lock(), qvo::platform::file_lock::mode::exclusive);
        auto services = read_database();
        const std::string n = narrow(name);
        for (const auto& s : services) {
            if (s.name == n) {
                SetLastError(ERROR_SERVICE_EXISTS);
                return nullptr;
            }
        }
        services.push_back({n, display_name ? narrow(display_name) : n, narrow(binary_path),
                            service_type, start_type, error_control});
        if (!write_database(services)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        SetLastError(ERROR_SUCCESS);
        return new sc_object{sc_object::service, n};
    } catch (const std::exception&) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD) {
    auto* m = static_cast<sc_object*>(manager);
    if (!m || m->kind != sc_object::manager || !name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    try {
        qvo::platform::file_lock lock(database_lock(), qvo::platform::file_lock::mode::shared);
        if (!is_installed(narrow(name))) {
            SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
            return nullptr;
        }
    } catch (const std::exception&) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return new sc_object{sc_object::service, narrow(name)};
}

BOOL DeleteService(SC_HANDLE handle) {
    auto* s = static_cast<sc_object*>(handle);
    if (!s || s->kind != sc_object::service) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    try {
        qvo::platform::file_lock lock(database_lock(), qvo::platform::file_lock::mode::exclusive);
        auto services = read_database();
        const auto before = services.size();
        std::erase_if(services, [&](const installed_service& x) { return x.name == s->name; });
        if (services.size() == before) {
            SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
            return FALSE;
        }
        if (!write_database(services)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    } catch (const std::exception&) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete static_cast<sc_object*>(handle);
    return TRUE;
}

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
    if (!table || !table[0].lpServiceName || !table[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string name = narrow(table[0].lpServiceName);
    try {
        if (!is_installed(name)) {
            SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
            return FALSE;
        }
    } catch (const std::exception&) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    auto& s = service();
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (s.active) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        s.active = true;
        s.name = name;
        s.handler = nullptr;
        s.controls.clear();
        s.stopped = false;
        s.main_returned = false;
        s.history.clear();
    }

    struct sigaction old_action {};
    bool watching = pipe(signal_pipe) == 0;
    std::thread watcher;
    if (watching) {
        struct sigaction action {};
        action.sa_handler = on_sigterm;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, &old_action);
        watcher = std::thread(watch_signals);
    }

    std::u16string arg0 = qvo::win32::to_wide(name);
    std::thread main_thread([proc = table[0].lpServiceProc, &arg0, &s] {
        LPWSTR argv[] = {arg0.data(), nullptr};
        proc(1, argv);
        std::lock_guard<std::mutex> lock(s.lock);
        s.main_returned = true;
        s.changed.notify_all();
    });

    std::unique_lock<std::mutex> lock(s.lock);
    for (;;) {
        while (!s.controls.empty()) {
            const DWORD control = s.controls.front();
            s.controls.pop_front();
            LPHANDLER_FUNCTION handler = s.handler;
            lock.unlock();
            if (handler) handler(control);
            lock.lock();
        }
        if (s.main_returned && (s.stopped || !s.handler)) break;
        s.changed.wait(lock);
    }
    lock.unlock();
    main_thread.join();

    if (watching) {
        sigaction(SIGTERM, &old_action, nullptr);
        const DWORD done = 0;
        [[maybe_unused]] auto n = write(signal_pipe[1], &done, sizeof done);
        watcher.join();
        close(signal_pipe[0]);
        close(signal_pipe[1]);
        signal_pipe[0] = signal_pipe[1] = -1;
    }
    std::lock_guard<std::mutex> relock(s.lock);
    s.active = false;
    s.handler = nullptr;
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR name, LPHANDLER_FUNCTION handler) {
    auto& s = service();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.active || narrow(name) != s.name || !handler) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    s.handler = handler;
    return &s;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) {
    auto& s = service();
    if (handle != &s || !status) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::string name;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.history.push_back(*status);
        if (status->dwCurrentState == SERVICE_STOPPED) s.stopped = true;
        name = s.name;
        s.changed.notify_all();
    }
    record_status(name, *status);
    return TRUE;
}

namespace qvo::win32 {

std::vector<installed_service> installed_services() {
    platform::file_lock lock(database_lock(), platform::file_lock::mode::shared);
    return read_database();
}

std::vector<SERVICE_STATUS> service_status_history() {
    auto& s = service();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.history;
}

bool send_service_control_for_test(DWORD control) {
    auto& s = service();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.active) return false;
    s.controls.push_back(control);
    s.changed.notify_all();
    return true;
}

}  // namespace qvo::win32
