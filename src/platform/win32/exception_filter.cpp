#include "platform/win32/exception_filter.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> current_filter{nullptr};
alignas(16) char alternate_stack[128 * 1024];

DWORD exception_code(int signal, int code) {
    switch (signal) {
        case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
        case SIGBUS: return EXCEPTION_IN_PAGE_ERROR;
        case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
        case SIGTRAP: return EXCEPTION_BREAKPOINT;
        case SIGABRT: return EXCEPTION_CPP_UNHANDLED;
        case SIGFPE:
            switch (code) {
                case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
                case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
                case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
                case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
                case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
                case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
                default: return EXCEPTION_FLT_INVALID_OPERATION;
            }
        default: return 0;
    }
}

void on_fault(int signal, siginfo_t* info, void* context) {
    // Whatever happens next, the process ends by the default action.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);

    if (LPTOP_LEVEL_EXCEPTION_FILTER filter = current_filter.load()) {
        EXCEPTION_RECORD record{};
        record.ExceptionCode = exception_code(signal, info ? info->si_code : 0);
        record.ExceptionAddress = info ? info->si_addr : nullptr;
        if (signal == SIGSEGV && info) {
            record.NumberParameters = 2;
            record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
        }
        EXCEPTION_POINTERS pointers{&record, context};
        filter(&pointers);
    }
    raise(signal);
}

void install_handlers(bool on) {
    if (on) {
        stack_t stack{};
        stack.ss_sp = alternate_stack;
        stack.ss_size = sizeof alternate_stack;
        sigaltstack(&stack, nullptr);
    }
    for (int signal : fault_signals) {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        if (on) {
            action.sa_sigaction = &on_fault;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        } else {
            action.sa_handler = SIG_DFL;
        }
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    const LPTOP_LEVEL_EXCEPTION_FILTER previous = current_filter.exchange(filter);
    install_handlers(filter != nullptr);
    return previous;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(syscall(SYS_gettid));
}

HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
}
