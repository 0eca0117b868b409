// The service database lock (LockServiceDatabase, UnlockServiceDatabase), by
// which programs tell whether they run elevated: only the superuser may take
// it. The lock is an exclusive, non-blocking lock on "services.db.lock" in the
// state folder, so a second holder in another process is told
// ERROR_SERVICE_DATABASE_LOCKED (1055); others get ERROR_ACCESS_DENIED (5).
#pragma once

#include "platform/win32/service_control.h"

using SC_LOCK = void*;

inline constexpr DWORD ERROR_SERVICE_DATABASE_LOCKED = 1055;
inline constexpr DWORD ERROR_INVALID_SERVICE_LOCK = 1071;
inline constexpr DWORD SC_MANAGER_LOCK = 0x0008;

SC_LOCK LockServiceDatabase(SC_HANDLE manager);
BOOL UnlockServiceDatabase(SC_LOCK lock);
