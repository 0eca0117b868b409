// Block device states and read-only modes of an attached device, and the
// events through which its log and card report conditions to the block
// layer.
//
// States (`QVO_DEV_`, a state variable of the instance): STARTING when the
// instance is made -> ATTACHING -> RUNNING at the end of attach ->
// QUIESCING_BDEV when detach starts -> QUIESCING_DATA_CHANNEL ->
// CHECKPOINTING_METADATA -> STOPPED after the metadata save;
// UNRECOVERABLE_ERROR from attach unwinding or a device failure, left only
// when the instance is freed.
//
// Read-only modes: 0 writable, 1 reduced write (writes paced), 2 read-only
// (writes and trims fail with -30); the flag "read-only by descriptor"
// (a unit descriptor too new for this driver) also refuses writes.
//
// Thread safety: the state variable has its own lock and wakes waiters on
// every change; the mode and reason are plain words written by control
// requests and read by the write path without a lock.
#pragma once

#include <cstdint>

namespace qvo::driver {

enum qvo_dev_state : std::int32_t {
    QVO_DEV_STARTING = 1,
    QVO_DEV_ATTACHING = 2,
    QVO_DEV_RUNNING = 3,
    QVO_DEV_QUIESCING_BDEV = 4,
    QVO_DEV_QUIESCING_DATA_CHANNEL = 5,
    QVO_DEV_CHECKPOINTING_METADATA = 6,
    QVO_DEV_QUIESCING_METADATA_CHANNEL = 7,  // not entered by the block layer
    QVO_DEV_STOPPED = 8,
    QVO_DEV_UNRECOVERABLE_ERROR = 9,
};

// Instance flag bits (atomic).
inline constexpr std::uint32_t BDEV_FLAG_RO_DESCRIPTOR = 1u << 0;
inline constexpr std::uint32_t BDEV_FLAG_DETACHING = 1u << 2;
inline constexpr std::uint32_t BDEV_FLAG_FRESH_METADATA = 1u << 3;

inline constexpr std::uint32_t BDEV_WRITABLE = 0;
inline constexpr std::uint32_t BDEV_REDUCED_WRITE = 1;
inline constexpr std::uint32_t BDEV_READ_ONLY = 2;

// What the device disk's state operation is asked.
inline constexpr int BDEV_DISK_RUNNING = 1;
inline constexpr int BDEV_DISK_QUIESCING = 2;

}  // namespace qvo::driver

namespace qvo::driver {

struct bdev_instance;
struct qvo_log;

// Read-only changes: what 0 leaves read-only, 1 reduced write, 2 read-only
// (warned once). 0, -19 without an instance, -22 for another `what`.
int bdev_set_read_only(bdev_instance* instance, std::uint32_t what, std::uint32_t reason);
std::uint32_t bdev_read_only_mode(const bdev_instance* instance);
// Read-only because a unit descriptor is too new or differs.
void bdev_mark_read_only(bdev_instance* instance);

// The events the log and the card report to the block layer, in slot
// order; the log's owner is the instance.
struct bdev_event_ops {
    void (*enter_read_only)(qvo_log* log, std::uint32_t reason, std::uint64_t value);
    void (*hardware_failure)(qvo_log* log);
    void (*unit_event)(qvo_log* log, int event);
    void (*detach)(qvo_log* log);
    void (*detach_variant)(qvo_log* log);
};
extern const bdev_event_ops bdev_events;

}  // namespace qvo::driver
