// The archive lock "qfw_sem": serialises every parse of and lookup in an
// archive's INFO dictionary within and across processes. When the lock
// cannot be made at all (no state folder), callers run without it; a lock
// another holder keeps past the wait limit counts as not taken.
#pragma once

#include "platform/win32/named_lock.h"

namespace kbl {

class qfw_lock {
public:
    qfw_lock();
    bool taken() const { return taken_; }

private:
    qvo::platform::named_lock_hold hold_;
    bool taken_ = false;
};

}  // namespace kbl
