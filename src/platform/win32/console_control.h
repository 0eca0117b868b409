// Console control events and the thread execution state.
//
// SetConsoleCtrlHandler: SIGINT is CTRL_C_EVENT and SIGQUIT CTRL_BREAK_EVENT.
// The handlers (the most recently added first) are called from the signal
// handler, so they may only set flags; when none answers TRUE the signal's
// default action follows. Adding a handler installs the signal handlers once.
//
// SetThreadExecutionState: this platform never sleeps under a running
// program, so it only remembers and answers the previous state.
#pragma once

#include "platform/win32/win32_types.h"

using PHANDLER_ROUTINE = BOOL (*)(DWORD control_type);
using EXECUTION_STATE = DWORD;

inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_BREAK_EVENT = 1;
inline constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
inline constexpr EXECUTION_STATE ES_AWAYMODE_REQUIRED = 0x00000040;
inline constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE state);
