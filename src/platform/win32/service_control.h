// The service control manager, kept on this machine as a service database
// ("services.json" in the state folder, replaced atomically under
// "services.lock") and a dispatcher that runs a service in the foreground.
//
// Install and remove: OpenSCManagerW, CreateServiceW (ERROR_SERVICE_EXISTS,
// 1073, for a name already installed), OpenServiceW and DeleteService
// (ERROR_SERVICE_DOES_NOT_EXIST, 1060, for a name that is not), and
// CloseServiceHandle.
//
// Run: StartServiceCtrlDispatcherW runs the first table entry's service main
// on a thread of its own, as the control manager would, and returns once the
// service has reported SERVICE_STOPPED and its main has returned. It refuses
// (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, 1063) a service that is not
// installed, as the platform refuses a program started from a console. While
// it runs, SIGTERM is the "stop" control; the control handler is called on the
// dispatcher's thread. Every reported status is kept in a history that tests
// read (service_status_history) and appended as a JSON line to
// "service-<name>.status.jsonl" in the state folder for other processes.
//
// Thread-safe. One service runs per process at a time.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win32_types.h"

using SC_HANDLE = void*;
using SERVICE_STATUS_HANDLE = void*;
using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

inline constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;

inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_ACCEPT_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};

struct SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// `machine` and `database` must be null (this machine's database).
SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access);
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display_name, DWORD access,
                         DWORD service_type, DWORD start_type, DWORD error_control,
                         LPCWSTR binary_path, LPCWSTR load_order_group, LPDWORD tag,
                         LPCWSTR dependencies, LPCWSTR account, LPCWSTR password);
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access);
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR name, LPHANDLER_FUNCTION handler);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status);

namespace qvo::win32 {

struct installed_service {
    std::string name;
    std::string display_name;
    std::string binary_path;
    DWORD service_type = 0;
    DWORD start_type = 0;
    DWORD error_control = 0;
};

// Every service of the database, by name.
std::vector<installed_service> installed_services();
// The statuses reported by the running (or last) service of this process.
std::vector<SERVICE_STATUS> service_status_history();
// Test hook: queues a control for the running service, as the control
// manager would send it. False when no service is running.
bool send_service_control_for_test(DWORD control);

}  // namespace qvo::win32
