// The ioctl-lock object over the driver's lock request.
#include "kbl/nmx_ioctl_lock_handle.h"

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <new>

#include "kbl/error_table.h"
#include "kbl/nmx_tables.h"
#include "kbl/record.h"

namespace kbl {
namespace {

constexpr std::uint32_t attr_owner_pid = 175;
const std::uint16_t group_1[] = {1, attr_owner_pid, 0};
const std::uint16_t* const lock_rows[] = {group_1};

void lock_tables_free() {
    release_kind_tables(nmx_ioctl_lock_tables());
}

constexpr std::uint64_t err_busy = 32;
constexpr std::uint64_t err_already = 26;

}  // namespace

kind_tables& nmx_ioctl_lock_tables() {
    static kind_tables tables;
    return tables;
}

bool nmx_ioctl_lock_tables_init() {
    return init_kind_tables(nmx_ioctl_lock_tables(), lock_rows, std::size(lock_rows),
                            lock_tables_free);
}

nmx_ioctl_lock_handle* as_nmx_ioctl_lock_handle(handle_base* h) {
    return handle_base::is_live(h) ? dynamic_cast<nmx_ioctl_lock_handle*>(h) : nullptr;
}

bool process_alive(std::int32_t pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

nmx_ioctl_lock_handle::nmx_ioctl_lock_handle(nmx_handle* device, std::string name)
    : device_(device), name_(std::move(name)) {
    set_u32_value(attr_owner_pid, 0);
    record_group_code(1, 0, nullptr);
}

nmx_ioctl_lock_handle::~nmx_ioctl_lock_handle() {
    delete device_;
}

std::uint64_t nmx_ioctl_lock_handle::create_by_name(const char* name, nmx_ioctl_lock_handle** out,
                                                    qvo_error* error) {
    nmx_handle* device = nullptr;
    if (name && nmx_tables_init()) nmx_handle::create_by_name(&device, nullptr, name);
    *out = new (std::nothrow) nmx_ioctl_lock_handle(device, name ? name : "");
    if (!*out) {
        delete device;
        return set_error(err_no_memory, error);
    }
    return 0;
}

std::uint64_t nmx_ioctl_lock_handle::attribute_group(std::uint32_t attribute, std::uint16_t* group,
                                                     qvo_error* error) {
    return kind_attribute_group(nmx_ioctl_lock_tables(), attribute, group, error);
}

std::uint64_t nmx_ioctl_lock_handle::command(std::int32_t operation, std::int32_t pid,
                                             std::int32_t* owner, int* result, qvo_error* error) {
    if (!device_ || device_->open(nullptr) != 0) return set_error(err_not_found, error);
    api::lock_record r{operation, pid};
    *result = request(device_->device_handle(), req::lock, &r);
    if (owner) *owner = r.pid;
    device_->close(nullptr);
    return 0;
}

std::uint64_t nmx_ioctl_lock_handle::internal_failure(qvo_error* error) {
    return set_error_formatted(err_internal, error, name_.c_str());
}

std::uint64_t nmx_ioctl_lock_handle::query(bool* held, qvo_error* error) {
    *held = false;
    int result = 0;
    std::int32_t owner = -1;
    if (std::uint64_t code = command(api::lock_query, 0, &owner, &result, error)) return code;
    if (result == -EBUSY) {
        set_u32_value(attr_owner_pid, static_cast<std::uint32_t>(owner));
        *held = true;
        return 0;
    }
    return result == 0 ? 0 : internal_failure(error);
}

std::uint64_t nmx_ioctl_lock_handle::acquire(bool* taken, qvo_error* error) {
    *taken = false;
    int result = 0;
    const std::int32_t self = static_cast<std::int32_t>(getpid());
    if (std::uint64_t code = command(api::lock_acquire, self, nullptr, &result, error)) return code;
    if (result == 0) {
        set_u32_value(attr_owner_pid, static_cast<std::uint32_t>(self));
        *taken = true;
        return 0;
    }
    return result == -EBUSY ? 0 : internal_failure(error);
}

std::uint64_t nmx_ioctl_lock_handle::release(qvo_error* error) {
    // Only the owner gives the lock back: another process's lock stays.
    bool held = false;
    if (std::uint64_t code = query(&held, error)) return code;
    if (!held) return set_error(err_already, error);
    std::uint32_t owner = 0;
    cached_u32(attr_owner_pid, &owner);
    if (static_cast<std::int32_t>(owner) != static_cast<std::int32_t>(getpid()))
        return set_error(err_busy, error);
    int result = 0;
    if (std::uint64_t code = command(api::lock_release, 0, nullptr, &result, error)) return code;
    if (result == -EINVAL) return set_error(err_already, error);
    return result == 0 ? 0 : internal_failure(error);
}

std::uint64_t nmx_ioctl_lock_handle::clear_lock(qvo_error* error) {
    // A forced clear is for a lock left behind by a process that ended; a
    // live owner (this process included) gives its lock back itself.
    bool held = false;
    if (std::uint64_t code = query(&held, error)) return code;
    std::uint32_t owner = 0;
    cached_u32(attr_owner_pid, &owner);
    if (held && process_alive(static_cast<std::int32_t>(owner))) return set_error(err_busy, error);
    int result = 0;
    if (std::uint64_t code = command(api::lock_clear, 0, nullptr, &result, error)) return code;
    return result == 0 ? 0 : internal_failure(error);
}

}  // namespace kbl
