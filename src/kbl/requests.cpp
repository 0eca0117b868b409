// Fixed driver request records.
#include "kbl/requests.h"

#include "kbl/record.h"

namespace kbl {
namespace {
int lock_command(std::int32_t handle, std::uint32_t command, std::uint32_t pid, std::int32_t* owner) {
    std::uint8_t r[8] = {};
    put<std::uint32_t>(r, 0, command);
    put<std::uint32_t>(r, 4, pid);
    const int result = request(handle, req::lock, r);
    if (owner) *owner = get<std::int32_t>(r, 4);
    return result;
}
}  // namespace

int ioctl_lock_acquire(std::int32_t handle, std::uint32_t owner_pid) { return lock_command(handle, 1, owner_pid, nullptr); }
int ioctl_lock_release(std::int32_t handle) { return lock_command(handle, 0, 0, nullptr); }
int ioctl_lock_query(std::int32_t handle, std::int32_t* owner) { return lock_command(handle, 2, 0, owner); }
int ioctl_lock_clear(std::int32_t handle) { return lock_command(handle, 3, 0, nullptr); }

int count_good_lebs(std::int32_t handle, std::uint16_t first, std::uint32_t count) {
    std::uint8_t r[16] = {};
    put<std::uint16_t>(r, 4, first);
    put<std::uint32_t>(r, 8, count);
    const int result = request(handle, req::count_unmapped_lebs, r);
    if (result != 0) return result < 0 ? result : -result;
    return static_cast<int>(get<std::uint32_t>(r, 12));
}

std::uint32_t regulation_level(std::uint32_t raw) {
    if (raw == 0) return 0;
    const std::uint32_t pct = raw / 1000;
    if (pct < 2) return 10;
    if (pct < 10) return 20;
    return 30;
}

int read_write_regulation(std::int32_t handle, write_regulation* out) {
    std::uint8_t r[96] = {};
    const int result = request(handle, req::get_accumulators, r);
    if (result != 0) return result;
    auto decode = [&](std::size_t base, write_regulation_group& g) {
        const std::uint32_t raw = get<std::uint32_t>(r, base);
        g.average_pct = static_cast<float>(raw / 1000.0);
        g.average_seconds = get<std::uint16_t>(r, base + 4);
        g.update_accumulator = get<std::uint64_t>(r, base + 8);
        g.update_count = get<std::uint64_t>(r, base + 16);
        g.level = regulation_level(raw);
    };
    decode(0, out->total);
    decode(32, out->power);
    decode(64, out->thermal);
    out->power.state = get<std::uint32_t>(r, 32 + 24);
    return 0;
}

}  // namespace kbl
