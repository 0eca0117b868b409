// The operating system's device tree as the device library's detach sees it:
// one device interface per card (of the disk class the driver registers),
// the card's disks as its children, and the removal of a child disk through
// the class installer.
//
// A child's instance id ends with "\<disk GUID>", the identity the driver
// reports for the card's disk. The live tree lists one interface per control
// device of the device folder; the driver host does not name its disks to
// the tree, so live interfaces have no children. A fixture file named by
// QVO_DEVICE_TREE_FIXTURE replaces the tree (tests):
//   {"interfaces": [{"id": "...", "children": [{"id": "...\\<guid>", "held": false}]}],
//    "reboot": false}
// "held": a client holds the disk, so its removal is refused (busy);
// "reboot": a removal succeeds but asks for a restart (test hook).
//
// Thread safety: each call reads the tree afresh and keeps no state.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win32_types.h"

namespace qvo::storage {

inline constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
// The removal worked; the system must restart to finish it.
inline constexpr DWORD ERROR_SUCCESS_REBOOT_REQUIRED = 350;

struct tree_child {
    std::string instance_id;
    bool held = false;
};

struct tree_interface {
    std::string instance_id;
    std::vector<tree_child> children;
};

// The present interfaces of the card disk class, in the order the system
// enumerates them.
std::vector<tree_interface> card_interfaces();

// Removes the child `instance_id`: ERROR_SUCCESS, ERROR_SUCCESS_REBOOT_REQUIRED,
// ERROR_ACCESS_DENIED for a caller that is not an administrator (euid 0),
// ERROR_BUSY while a client holds the disk, ERROR_NO_SUCH_DEVINST when no
// such child is present.
DWORD remove_child(const std::string& instance_id);

}  // namespace qvo::storage
