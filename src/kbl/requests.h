// Wrappers of the fixed driver requests: each lays out its record, sends it
// with the request pattern and hands back the result and the answer. They keep
// no state and decide nothing; callers choose when to lock or retry.
#pragma once

#include <cstdint>

#include "kbl/control_device.h"

namespace kbl {

int ioctl_lock_acquire(std::int32_t handle, std::uint32_t owner_pid);
int ioctl_lock_release(std::int32_t handle);
// The owner's process id (-1 when free) is written whatever the result.
int ioctl_lock_query(std::int32_t handle, std::int32_t* owner);
int ioctl_lock_clear(std::int32_t handle);

// nr 6: hold (nonzero) or release the driver's LEB map writes.
int ioctl_nr6(std::int32_t handle, std::uint8_t hold);
// nr 7: reset the media event log and LEB map state, then hold the map writes;
// the result of nr 7 when it fails (nr 6 is then not sent).
int ioctl_nr7(std::int32_t handle);
// nr 41 on a low-level channel: 0 with a persistent LEB map, -2 without, or
// the positive errno of a failed request.
int ioctl_nr41(const ll_channel* channel);
// nr 38: reads the area named by the record's first 16 bytes into bytes 24 on.
int ioctl_nr38(std::int32_t handle, std::uint8_t* record_1056);
// nr 39: clears (fills with 0xFF) the area of a 16-byte locator.
int ioctl_nr39(std::int32_t handle, const std::uint8_t* locator_16);
int ioctl_attach(std::int32_t handle, std::uint32_t flags);
int ioctl_detach(std::int32_t handle);
// nr 151: *ready is written only on success.
int ioctl_nr151(std::int32_t handle, std::uint8_t* ready);

// Where a replayed media event happened; none gives all-ones, 0, 0.
struct mel_location {
    std::uint64_t erase_count;
    std::uint64_t bytes_written;
    std::uint64_t timestamp;
};
int ioctl_mel_inject_ecc(std::int32_t handle, std::uint32_t leb, const std::uint8_t* counts_480,
                         const mel_location* where, bool injected);
int ioctl_mel_inject_erase_failure(std::int32_t handle, std::uint32_t leb, const std::uint8_t* chips_60,
                                   const mel_location* where, bool injected);
int ioctl_mel_inject_program_failure(std::int32_t handle, std::uint32_t leb, const std::uint8_t* chips_60,
                                     const mel_location* where, bool injected);
int ioctl_mel_inject_init_failure(std::int32_t handle, std::uint32_t pad, std::uint32_t bank, std::uint32_t slice,
                                  const mel_location* where, bool injected);
int ioctl_mel_inject(std::int32_t handle, const char* first_name, const char* second_name, std::uint16_t leb,
                     const std::uint8_t* blocks_960, const mel_location* where, bool injected);
int ioctl_mel_inject_fpga_upset(std::int32_t handle, std::uint64_t timestamp, std::uint32_t single_bit,
                                std::uint32_t fatal_single_bit, std::uint32_t multi_bit);
// The media event log in a new buffer the caller frees with std::free, or
// null (errno tells why). `length` (when given) receives the buffer's size.
std::uint8_t* mel_get_log(std::int32_t handle, std::uint32_t* length = nullptr);

// Good (not retired) LEBs from `first` for `count`; minus the errno on failure.
int count_good_lebs(std::int32_t handle, std::uint16_t first, std::uint32_t count);

struct write_regulation_group {
    float average_pct;
    std::uint16_t average_seconds;
    std::uint64_t update_accumulator;
    std::uint64_t update_count;
    std::uint32_t level;  // 0, 10 (below 2 %), 20 (below 10 %), 30
    std::uint32_t state;
};
struct write_regulation {
    write_regulation_group total, lifespan, power, thermal;
};
// Level of a raw average in thousandths of a percent.
std::uint32_t regulation_level(std::uint32_t raw_average);
// Fills total, power and thermal; the summary is written only on success.
int read_write_regulation(std::int32_t handle, write_regulation* out);

}  // namespace kbl
