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

#include "kbl/ioctl_code.h"

namespace kbl {

// Request numbers used by the library.
namespace req {
inline constexpr std::uint32_t ll_channel = ioc(ioc_both, 1, 320);
inline constexpr std::uint32_t ioctl_lock_channel = ioc(ioc_write, 11, 4);
inline constexpr std::uint32_t ioctl_unlock_channel = ioc(ioc_write, 12, 4);
inline constexpr std::uint32_t pci_identity = ioc(ioc_read, 16, 16);
inline constexpr std::uint32_t beacon = ioc(ioc_both, 17, 8);
inline constexpr std::uint32_t device_state = ioc(ioc_both, 21, 40);
inline constexpr std::uint32_t api_version_device = ioc(ioc_read, 23, 8);
inline constexpr std::uint32_t environment = ioc(ioc_read, 25, 72);
inline constexpr std::uint32_t nand_timings = ioc(ioc_read, 26, 48);
inline constexpr std::uint32_t card_info = ioc(ioc_both, 27, 904);
inline constexpr std::uint32_t leb_counts = ioc(ioc_both, 28, 80);
inline constexpr std::uint32_t api_version = ioc(ioc_both, 31, 88);
inline constexpr std::uint32_t fw_versions = ioc(ioc_read, 32, 24);
inline constexpr std::uint32_t write_throttling = ioc(ioc_read, 40, 40);
inline constexpr std::uint32_t traffic = ioc(ioc_both, 43, 112);
inline constexpr std::uint32_t register_read = ioc(ioc_both, 47, 40);
inline constexpr std::uint32_t register_write = ioc(ioc_both, 48, 40);
inline constexpr std::uint32_t driver_version = ioc(ioc_read, 50, 1072);
inline constexpr std::uint32_t ioctl_lock = ioc(ioc_both, 51, 8);
inline constexpr std::uint32_t sysmon = ioc(ioc_both, 52, 25);
inline constexpr std::uint32_t param_get = ioc(ioc_both, 54, 8896);
inline constexpr std::uint32_t param_set = ioc(ioc_write, 55, 4320);
inline constexpr std::uint32_t factory_size = ioc(ioc_both, 74, 48);
inline constexpr std::uint32_t link = ioc(ioc_read, 97, 88);
inline constexpr std::uint32_t pcie_errors = ioc(ioc_read, 98, 40);
inline constexpr std::uint32_t groomer = ioc(ioc_read, 99, 48);
inline constexpr std::uint32_t count_good_lebs = ioc(ioc_both, 114, 16);
inline constexpr std::uint32_t device_flags = ioc(ioc_read, 115, 8);
inline constexpr std::uint32_t timestamps = ioc(ioc_read, 116, 16);
inline constexpr std::uint32_t write_regulation = ioc(ioc_read, 134, 96);
inline constexpr std::uint32_t smp_version = ioc(ioc_read, 146, 24);
inline constexpr std::uint32_t unactivated_fw = ioc(ioc_read, 157, 16);
inline constexpr std::uint32_t fw_family_node = ioc(ioc_read, 158, 56);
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

namespace kbl::req {
inline constexpr std::uint32_t leb_state = ioc(ioc_write, 5, 112);
inline constexpr std::uint32_t nand_identity = ioc(ioc_read, 29, 16);
inline constexpr std::uint32_t format_info = ioc(ioc_both, 77, 48);
inline constexpr std::uint32_t free_packets = ioc(ioc_write, 110, 16);
inline constexpr std::uint32_t erase_counts = ioc(ioc_read, 136, 16);
}  // namespace kbl::req

namespace kbl::req {
inline constexpr std::uint32_t info_area_read = ioc(ioc_write, 38, 1056);
inline constexpr std::uint32_t info_area_locations = ioc(ioc_read, 63, 128);
}  // namespace kbl::req

namespace kbl::req {
inline constexpr std::uint32_t mel_event = ioc(ioc_write, 4, 1016);
inline constexpr std::uint32_t lebmap_defer = ioc(ioc_write, 6, 4);
inline constexpr std::uint32_t lebmap_reset = ioc(ioc_none, 7, 0);
inline constexpr std::uint32_t query_mel = ioc(ioc_both, 14, 8);
inline constexpr std::uint32_t info_area_clear = ioc(ioc_write, 39, 1056);
inline constexpr std::uint32_t lebmap_state = ioc(ioc_both, 41, 8);
inline constexpr std::uint32_t attach = ioc(ioc_write, 149, 4);
inline constexpr std::uint32_t detach = ioc(ioc_write, 150, 4);
inline constexpr std::uint32_t detachable = ioc(ioc_write, 151, 4);
}  // namespace kbl::req
