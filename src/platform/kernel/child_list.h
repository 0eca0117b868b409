// The child list of a bus device: the framework's record of the child
// devices (disks) a driver reports. The driver describes each child with a
// byte string compared byte for byte; reporting a description present makes
// the framework create the child (the list's create callback, run on a work
// item as the platform's enumeration would); reporting it missing removes the
// child device.
//
// A present, started child (created, its D0 entry done) is published as a
// disk: the installed disk publisher (src/platform/disk/ serves each as an NBD
// export on <device folder>/<disk name>.nbd) gets it, and takes it back before
// the child device is deleted.
//
// Thread safety: every function may be called from any thread at passive
// level. The create callback never runs under the list's own lock, so it may
// take the driver's locks and call back into the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/kernel/framework.h"

namespace qvo::kernel {

struct child_list;
struct child_init;

struct child_list_config {
    // Creates the child device for `description` with child_device_create.
    // A failure leaves the child listed without a device.
    NTSTATUS (*create_device)
    (child_list* list, const void* description, std::size_t size, child_init* init) = nullptr;
};

// The ids and texts of a child as the platform shows them, and the name its
// disk is served under.
struct child_identity {
    std::string device_id;
    std::string hardware_id;
    std::string instance_id;
    std::string compatible_id;
    std::string description;  // device text in the default locale
    std::string location;
    std::uint32_t locale = 1033;
    std::string disk_name;  // letters, digits, '_', '-', '.', at most 32
};

// The device's default child list, made at device add. STATUS_INVALID_PARAMETER
// without a create callback, STATUS_OBJECT_NAME_COLLISION when it has one.
NTSTATUS child_list_create(device* parent, const child_list_config& config, child_list** out);
child_list* device_default_child_list(device* parent);
device* child_list_parent(child_list* list);

// Between begin and end of a scan, creation waits for the end.
void child_list_begin_scan(child_list* list);
void child_list_end_scan(child_list* list);
// Reports the child present; it is created (on a work item) when it has no device.
NTSTATUS child_list_add_or_update_present(child_list* list, const void* description,
                                          std::size_t size);
// Reports the child missing: its disk is unpublished and its device deleted
// before this returns. STATUS_NOT_FOUND when the list has no such child.
NTSTATUS child_list_update_as_missing(child_list* list, const void* description, std::size_t size);
// The child's device, or nullptr when it has none (yet).
device* child_list_retrieve_device(child_list* list, const void* description, std::size_t size);
// Waits until no creation is queued or running (tests and the host).
void child_list_settle(child_list* list);

// For the create callback.
void child_init_set_identity(child_init* init, const child_identity& identity);
void child_init_set_pnp_power_callbacks(child_init* init, const pnp_power_callbacks& callbacks);
NTSTATUS child_device_create(child_init* init, std::size_t context_size,
                             void (*context_cleanup)(device*), device** out);
const child_identity* child_device_identity(device* child);

// Where published children go; installed once by the host (nullptr: none).
struct disk_publisher {
    // Returns a handle for unpublish, or nullptr when the disk cannot be served.
    void* (*publish)(device* child, const child_identity& identity) = nullptr;
    void (*unpublish)(void* handle) = nullptr;
};
void child_list_set_disk_publisher(const disk_publisher* publisher);

}  // namespace qvo::kernel
