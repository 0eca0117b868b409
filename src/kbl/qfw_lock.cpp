// The archive lock over a named lock.
#include "kbl/qfw_lock.h"

#include <cerrno>
#include <chrono>

namespace kbl {

namespace {
// Holders keep the lock only for a parse or a lookup; a wait this long means
// a holder that no longer makes progress.
constexpr std::chrono::seconds lock_wait{30};
}  // namespace

qfw_lock::qfw_lock() {
    const int rc = qvo::platform::take_named_lock("qfw_sem", lock_wait, &hold_);
    taken_ = rc == 0 || rc != -ETIMEDOUT;
}

}  // namespace kbl
