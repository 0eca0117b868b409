// Errno values of the driver's portable code and their NTSTATUS forms.
//
// Inside the driver every result is 0, a non-negative count, or a negative
// errno in Linux numbering (driver codes from 1024 up); only at the framework
// boundary does an errno become an NTSTATUS, and a status from the platform
// become an errno. Errnos with no standard status travel as 0xC0014000 +
// errno when the caller asks for the extended form, so user space can get the
// exact errno back.
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/kernel/ntstatus.h"

using qvo::kernel::NTSTATUS;

// The standard errno names are the host's; the driver's numbering is Linux's.
static_assert(EPERM == 1 && ENOENT == 2 && EINTR == 4 && EIO == 5 && ENXIO == 6 && E2BIG == 7 && EAGAIN == 11 &&
              ENOMEM == 12 && EACCES == 13 && EFAULT == 14 && EBUSY == 16 && EEXIST == 17 && ENODEV == 19 &&
              EINVAL == 22 && ENOTTY == 25 && ENOSPC == 28 && EROFS == 30 && EOPNOTSUPP == 95 &&
              ETIMEDOUT == 110 && ECANCELED == 125,
              "the driver's errno values are Linux's");

inline constexpr int KQVO_EUNCORRECTABLEECC = 1024;
// NAND identification's code for a part the driver does not drive (the
// uncorrectable-read code's value).
inline constexpr int KQVO_EUNSUPPORTED_NAND = KQVO_EUNCORRECTABLEECC;
// A media header read that ends the search for a header (the LEB map's).
inline constexpr int KQVO_EMEDIA_HEADER = 1025;
inline constexpr int KQVO_EECC_VALIDATION_FAIL = 1026;
inline constexpr int KQVO_EERASED_PAGE = 1028;
// The channel failed while it was starting.
inline constexpr int KQVO_ECHANNEL_FAILED = 1029;
// The controller did not do what it was told (a reset, a bank or channel
// command that never finished).
inline constexpr int KQVO_EHARDWARE = 4096;
// The card's interface calibration data is missing or out of range.
inline constexpr int KQVO_ECALIBRATION_MISSING = 65536;

struct kqvo_errno_name {
    std::int32_t errno_value;
    const char* name;
    const char* message;
};

// The 36-row table, ended by the row {-1, "EUNKNOWN", "Unknown error"}.
extern const kqvo_errno_name kqvo_errno_names[];
extern const int kqvo_errno_name_count;

// Non-negative `value`: STATUS_SUCCESS with `*information` = value (when the
// pointer is non-null). Negative: the status of the table; an errno without a
// row becomes 0xC0014000 + errno when `extended` and errno <= 4096, else
// 0xC0000122.
NTSTATUS kqvo_errno_to_ntstatus(std::int64_t value, std::uint64_t* information, bool extended);
// 0 for success; the errno of the known failure statuses; -22 otherwise.
int kqvo_ntstatus_to_errno(NTSTATUS status);
// The row of errno -value (a non-negative value counts as 0); the final row,
// with a class 3 message, when there is none.
int kqvo_errno_translation_index(int value);
