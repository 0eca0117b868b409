// Control devices and the ioctl transport: naming and opening a card's control
// device, the reference-counted record that holds it, the request pattern that
// every driver request follows, and the few requests used everywhere (API
// version, registers, low-level channel, beacon).
//
// Failures are errno values here: functions return a negative errno (or a
// failure marker) and leave the positive value in errno.
// Thread safety: none of these take a lock; a control device record belongs to
// the handle that opened it and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "control_api/control_requests_gen.h"
#include "kbl/ioctl_code.h"

namespace kbl {

// Request numbers, by the driver's names, generated from the contract's
// table.
namespace req {
using namespace qvo::control_api::req;
}  // namespace req

// One open control device.
struct control_device {
    std::int32_t refs;    // low-level channels using the record
    std::int32_t handle;  // the transport's handle
};

// One open low-level channel of a card.
struct ll_channel {
    control_device* device;
    std::uint32_t channel;             // always 0: the driver serves channel 0 only
    std::uint8_t geometry[288];        // media geometry as the driver returned it
};

inline constexpr int max_control_devices = 255;  // numbers 0 to 254
inline constexpr int open_read_write = 2;

// Win32 error -> errno: returns the negative errno (0 for 0) and sets errno.
int errno_from_win32(std::uint32_t win32_error);

// Opens a path ("\\.\zdvN", "/dev/zdvN" or any other name); -1 with errno set.
std::int32_t open_device_path(const char* path, int flags);
// "\\.\zdv" followed by the number (as an unsigned 16-bit value).
std::string control_device_name(unsigned number);
control_device* open_control_device(unsigned number);
// Wraps an open handle after an API version query; on failure closes the
// handle, gives null and the errno in *err.
control_device* control_device_new(int* err, std::int32_t handle);
// 0, or -1 with errno (EINVAL null, EBUSY while channels hold it).
int close_control_device(control_device* device);
// 0 a control device; 1 answers but is not one; 2 cannot be opened or no answer.
int probe_control_path(const char* path);
// True when any control device 0 to 254 opens.
bool driver_present();

// One device-control call: the driver's count on success, else a negative errno.
// `buffer_length` is the record's real size when it exceeds the encoded size.
int device_ioctl(std::int32_t handle, std::uint32_t request, void* record, std::uint32_t buffer_length = 0);
// The request pattern: errno cleared, the call, and the API version query after
// ENOTTY (the driver does not know the request).
int request(std::int32_t handle, std::uint32_t request, void* record);

bool query_ioctl_api_version(std::int32_t handle);
std::uint32_t read_register(std::uint32_t offset, std::int32_t handle);
void write_register(std::uint32_t value, std::uint32_t offset, std::int32_t handle);
ll_channel* ll_channel_open(control_device* device);
// Gives a channel up: lowers the device's count and frees the record.
void ll_channel_close(ll_channel* channel);

int beacon_on(std::int32_t handle);
int beacon_off(std::int32_t handle);
int beacon_query(std::int32_t handle, std::uint8_t* state);

// Reduces a path to its file name and extension, in place.
char* file_name_of_path(char* path);
// The system's text of a Win32 error (static buffer, overwritten by the next call).
const char* system_error_text(std::uint32_t win32_error);
// Busy-waits `us` microseconds measured from `start` at `frequency` ticks/s.
void busy_wait_us(std::int64_t us, std::int64_t frequency, std::int64_t start);

}  // namespace kbl
