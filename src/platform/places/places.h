// Where the system keeps its control sockets and its state on this machine.
//
// Device folder: $QVO_DEV_DIR, else /run/qvo as root, else $XDG_RUNTIME_DIR/qvo
// (or /tmp/qvo-<uid> without a runtime folder). State folder (card media,
// registry store, event journal, service database): $QVO_STATE_DIR, else
// /var/lib/qvo as root, else ~/.local/state/qvo. Both are created owner-only
// (0700) on first use. Thread-safe; the environment is read on every call so
// tests can point each process at its own folders.
#pragma once

#include <filesystem>
#include <system_error>

namespace qvo::platform {

// The device folder, created when missing. Throws std::system_error when it
// cannot be created.
std::filesystem::path device_dir();
// The state folder, created when missing. Throws std::system_error when it
// cannot be created.
std::filesystem::path state_dir();

// Creates `dir` and its missing parents with mode 0700. An existing folder
// owned by this user is narrowed to 0700; one owned by another user (other than
// root), a world-writable one, and one of root's that its group may write are
// refused with EPERM, so no one else can plant files in it.
std::error_code ensure_private_dir(const std::filesystem::path& dir);

}  // namespace qvo::platform
