// The ioctl-lock object: the library's handle on the driver's per-card lock
// that a process takes before it reconfigures the card (so two maintenance
// programs never work on one card at once). It asks who holds the lock,
// takes it for the calling process, gives it back, or frees a lock whose
// owner is gone. The driver remembers the owner's process id; this object
// keeps only the last owner it saw (owner_pid).
//
// Only the owner gives the lock back, and a forced clear frees a lock only
// once its owner process has ended: a live owner keeps its lock (32).
//
// Thread safety: none; one handle is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kbl/handle_base.h"
#include "kbl/nmx_handle.h"

namespace kbl {

class nmx_ioctl_lock_handle : public handle_base {
public:
    // Accepts any name: one that does not open makes every operation answer 2.
    static std::uint64_t create_by_name(const char* name, nmx_ioctl_lock_handle** out,
                                        qvo_error* error);
    ~nmx_ioctl_lock_handle() override;

    object_kind kind() const override { return object_kind::nmx_ioctl_lock; }
    const char* type_name() const override { return "nmx_ioctl_lock"; }
    std::uint64_t load_attribute_group(std::uint16_t, qvo_error*) override { return 0; }
    std::uint64_t attribute_group(std::uint32_t attribute, std::uint16_t* group,
                                  qvo_error* error) override;

    // *held: whether some process holds the lock (its id then in owner_pid).
    std::uint64_t query(bool* held, qvo_error* error);
    // *taken: whether the caller now holds it; held by another is not an error.
    std::uint64_t acquire(bool* taken, qvo_error* error);
    // 26 when nobody holds the lock, 32 when another process does.
    std::uint64_t release(qvo_error* error);
    // Frees a lock whose owner process has ended; 32 while the owner lives.
    std::uint64_t clear_lock(qvo_error* error);

private:
    nmx_ioctl_lock_handle(nmx_handle* device, std::string name);
    // Opens the device, sends one lock command and closes it again: 0 or the
    // request's negative errno in *result; 2 when the device does not open.
    std::uint64_t command(std::int32_t operation, std::int32_t pid, std::int32_t* owner,
                          int* result, qvo_error* error);
    std::uint64_t internal_failure(qvo_error* error);

    nmx_handle* device_;  // owned; null when the name did not open
    std::string name_;
};

kind_tables& nmx_ioctl_lock_tables();
bool nmx_ioctl_lock_tables_init();
nmx_ioctl_lock_handle* as_nmx_ioctl_lock_handle(handle_base* h);

// True while process `pid` exists (it may belong to another user).
bool process_alive(std::int32_t pid);

}  // namespace kbl
