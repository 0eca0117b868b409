#include "platform/win32/console_control.h"

#include <signal.h>

#include <atomic>
#include <mutex>

#include "platform/win32/last_error.h"

namespace {

constexpr int max_handlers = 8;
std::atomic<PHANDLER_ROUTINE> handlers[max_handlers];
std::atomic<int> handler_count{0};
std::mutex install_lock;
bool installed = false;
std::atomic<EXECUTION_STATE> execution_state{ES_CONTINUOUS};

void on_signal(int signal_number) {
    const DWORD type = signal_number == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
    for (int i = handler_count.load() - 1; i >= 0; --i) {
        const PHANDLER_ROUTINE h = handlers[i].load();
        if (h && h(type)) return;
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    std::lock_guard guard(install_lock);
    if (!handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!add) {
        const int n = handler_count.load();
        for (int i = n - 1; i >= 0; --i) {
            if (handlers[i].load() != handler) continue;
            for (int j = i; j + 1 < n; ++j) handlers[j].store(handlers[j + 1].load());
            handler_count.store(n - 1);
            return TRUE;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int n = handler_count.load();
    if (n == max_handlers) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    handlers[n].store(handler);
    handler_count.store(n + 1);
    if (!installed) {
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGQUIT, &action, nullptr);
        installed = true;
    }
    return TRUE;
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE state) {
    return execution_state.exchange(state);
}
