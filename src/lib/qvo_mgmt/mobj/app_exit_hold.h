// The application exit hold: while any operation that must not be cut short
// (a firmware update) holds it, the service refuses to stop; a stop request
// then blocks new operations and waits until the last holder lets go.
//
// Holders are counted per key (an operation uses its parent object's uuid), so
// two operations on one object keep the hold until both have released it.
//
// Thread safety: guarded by its own mutex; both signals are raised with that
// mutex held, so a slot must not call set_app_exit_hold.
#pragma once

#include <boost/signals2.hpp>

#include <cstddef>
#include <functional>
#include <string>

namespace qvo {

// Enters (hold) or removes one holder of `key`. The hold-changed signal fires
// with true when the first holder arrives and with false when the last one
// leaves; the holders-changed signal fires on every call that changed a count.
void set_app_exit_hold(bool hold, const std::string& key);
boost::signals2::connection connect_app_exit_hold_changed(std::function<void(bool)> slot);
boost::signals2::connection connect_app_exit_holders_changed(std::function<void()> slot);
bool app_exit_held();

// Set (never cleared) when a stop arrived while the exit was held: from then
// on operations refuse to start.
bool new_operations_blocked();
void block_new_operations();

// Test hook: releases every holder and unblocks operations.
void reset_app_exit_hold_for_test();

}  // namespace qvo
