// Fixed driver request records.
#include "kbl/requests.h"

#include "kbl/record.h"

namespace kbl {
namespace {
int lock_command(std::int32_t handle, std::uint32_t command, std::uint32_t pid, std::int32_t* owner) {
    api::lock_record r{static_cast<std::int32_t>(command), static_cast<std::int32_t>(pid)};
    const int result = request(handle, req::lock, &r);
    if (owner) *owner = r.pid;
    return result;
}
}  // namespace

int ioctl_lock_acquire(std::int32_t handle, std::uint32_t owner_pid) {
    return lock_command(handle, api::lock_acquire, owner_pid, nullptr);
}
int ioctl_lock_release(std::int32_t handle) { return lock_command(handle, api::lock_release, 0, nullptr); }
int ioctl_lock_query(std::int32_t handle, std::int32_t* owner) { return lock_command(handle, api::lock_query, 0, owner); }
int ioctl_lock_clear(std::int32_t handle) { return lock_command(handle, api::lock_clear, 0, nullptr); }

int count_good_lebs(std::int32_t handle, std::uint16_t first, std::uint32_t count) {
    api::count_unmapped_record r{};
    r.first = first;
    r.count = count;
    const int result = request(handle, req::count_unmapped_lebs, &r);
    if (result != 0) return result < 0 ? result : -result;
    return static_cast<int>(r.unmapped);
}

std::uint32_t regulation_level(std::uint32_t raw) {
    if (raw == 0) return 0;
    const std::uint32_t pct = raw / 1000;
    if (pct < 2) return 10;
    if (pct < 10) return 20;
    return 30;
}

int read_write_regulation(std::int32_t handle, write_regulation* out) {
    api::accumulators_record r{};
    const int result = request(handle, req::get_accumulators, &r);
    if (result != 0) return result;
    auto decode = [&](const auto& group, write_regulation_group& g) {
        const std::uint32_t raw = group.scaled;
        g.average_pct = static_cast<float>(raw / 1000.0);
        g.average_seconds = group.count;
        g.update_accumulator = group.second;
        g.update_count = group.first;
        g.level = regulation_level(raw);
    };
    decode(r.groups[0], out->total);
    decode(r.groups[1], out->power);
    decode(r.groups[2], out->thermal);
    out->power.state = r.groups[1].tail;
    return 0;
}

}  // namespace kbl
