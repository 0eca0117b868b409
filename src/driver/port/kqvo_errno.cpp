#include "driver/port/kqvo_errno.h"

#include <cerrno>

#include "driver/port/kqvo_print.h"

const kqvo_errno_name kqvo_errno_names[] = {
    {0, "ENONE", "No error"},
    {1, "EPERM", "Operation not permitted"},
    {2, "ENOENT", "No such file or directory"},
    {3, "ESRCH", "No such process"},
    {4, "EINTR", "Interrupted system call"},
    {5, "EIO", "I/O error"},
    {6, "ENXIO", "No such device or address"},
    {7, "E2BIG", "Argument list too long"},
    {8, "ENOEXEC", "Exec format error"},
    {9, "EBADF", "Bad file number"},
    {10, "ECHILD", "No child processes"},
    {11, "EAGAIN", "Try again"},
    {12, "ENOMEM", "Out of memory"},
    {13, "EACCES", "Permission denied"},
    {14, "EFAULT", "Bad address"},
    {16, "EBUSY", "Device or resource busy"},
    {17, "EEXIST", "File exists"},
    {18, "EXDEV", "Cross-device link"},
    {19, "ENODEV", "No such device"},
    {20, "ENOTDIR", "Not a directory"},
    {21, "EISDIR", "Is a directory"},
    {22, "EINVAL", "Invalid argument"},
    {23, "ENFILE", "File table overflow"},
    {24, "EMFILE", "Too many open files"},
    {25, "ENOTTY", "Not a typewriter"},
    {27, "EFBIG", "File too large"},
    {28, "ENOSPC", "No space left on device"},
    {29, "ESPIPE", "Illegal seek"},
    {30, "EROFS", "Read-only file system"},
    {31, "EMLINK", "Too many links"},
    {32, "EPIPE", "Broken pipe"},
    {33, "EDOM", "Math argument out of domain of func"},
    {34, "ERANGE", "Math result not representable"},
    {1024, "EUNCORRECTABLEECC", "Uncorrectable ECC error"},
    {1026, "EECC_VALIDATION_FAIL", "ECC validation failure"},
    {-1, "EUNKNOWN", "Unknown error"},
};
const int kqvo_errno_name_count = static_cast<int>(sizeof kqvo_errno_names / sizeof kqvo_errno_names[0]);

namespace {

struct errno_status {
    int errno_value;
    std::uint32_t status;
};

constexpr errno_status errno_statuses[] = {
    {-30, 0xC00000A2}, {-25, 0xC0000010}, {-22, 0xC00000FA}, {-16, 0x80000011},
    {-14, 0xC0000005}, {-13, 0xC0000022}, {-12, 0xC000009A}, {-11, 0xC00000B5},
    {-9, 0xC0000014},  {-6, 0xC000000E},  {-5, 0xC0000184},  {-2, 0xC0000225},
    {-1, 0xC0000183},
};

struct status_errno {
    std::uint32_t status;
    int errno_value;
};

constexpr status_errno status_errnos[] = {
    {0x80000011, -16}, {0xC0000005, -14}, {0xC000000E, -6},  {0xC000009D, -6},
    {0xC021000B, -6},  {0xC0000010, -25}, {0xC0000014, -9},  {0xC0000022, -13},
    {0xC000009A, -12}, {0xC00000B5, -11}, {0xC00000E5, -5},  {0xC0000184, -5},
    {0xC0000185, -5},  {0xC0000225, -2},
};

}  // namespace

NTSTATUS kqvo_errno_to_ntstatus(std::int64_t value, std::uint64_t* information, bool extended) {
    if (value >= 0) {
        if (information) *information = static_cast<std::uint64_t>(value);
        return qvo::kernel::STATUS_SUCCESS;
    }
    for (const auto& row : errno_statuses)
        if (row.errno_value == value) return qvo::kernel::nt(row.status);
    if (extended && -value <= 4096) return qvo::kernel::nt(0xC0014000u + static_cast<std::uint32_t>(-value));
    return qvo::kernel::nt(0xC0000122);
}

int kqvo_ntstatus_to_errno(NTSTATUS status) {
    if (status == 0) return 0;
    for (const auto& row : status_errnos)
        if (qvo::kernel::nt(row.status) == status) return row.errno_value;
    return -EINVAL;
}

int kqvo_errno_translation_index(int value) {
    const int wanted = value >= 0 ? 0 : -value;
    for (int i = 0; i < kqvo_errno_name_count - 1; ++i)
        if (kqvo_errno_names[i].errno_value == wanted) return i;
    kqvo_print("Unable to find translation for errno %d\n", 3, value);
    return kqvo_errno_name_count - 1;
}
