// The format operation's check, run and clean-up: one format request, then
// the device's status polled until the format has ended.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "kbl/error_table.h"
#include "kbl/nmx_format_handle.h"
#include "kbl/record.h"

namespace kbl {
namespace {

constexpr auto poll_interval = std::chrono::milliseconds(200);
// The driver's state word while a format is claimed or running.
constexpr std::uint32_t state_format_requested = 2, state_format_running = 6;

std::uint8_t index_code(std::uint64_t index_type) {
    return static_cast<std::uint8_t>(index_type > 2 ? 2 : index_type);
}

// A format failure's errno (either sign): a missing LEB map is 31.
std::uint64_t format_error(int err, qvo_error* error) {
    if (err < 0) err = -err;
    if (err == EAGAIN) return set_error(31, error);
    return error_from_errno(err, error);
}

}  // namespace

std::uint64_t nmx_format_handle::check(qvo_error* error) {
    if (std::uint64_t code = validate(error)) return code;
    for (std::uint32_t a : {165u, 167u, 173u, 174u, 156u})
        if (std::uint64_t code = ensure_attribute(a, error)) return code;
    return device_->open(error);
}

std::uint64_t nmx_format_handle::run(qvo_error* error) {
    std::uint32_t sector = 0;
    std::uint64_t size = 0, index_type = 0, mode = 0, sparse = 0;
    std::uint8_t internal = 0, force = 0, ptrim = 0, atomic = 0;
    cached_u32(165, &sector);
    cached_u64(167, &size);
    cached_u64(155, &index_type);
    cached_u64(168, &mode);
    cached_u64(173, &sparse);
    cached_u8(163, &internal);
    cached_u8(156, &force);
    cached_u8(162, &ptrim);
    cached_u8(152, &atomic);
    if (sector == 0)
        return set_error(err_internal, error);  // validation refuses it; never divide by it

    api::format_request_record record{};
    std::uint8_t uuid[16];
    qvo_uuid_generate(uuid);
    record.sector_size = sector;
    record.format_type = 1;
    record.sectors = size / sector;
    std::memcpy(record.volume_id, uuid, sizeof uuid);
    record.internal = internal;
    record.fast_rescan_level = index_code(index_type);
    record.wear_scan_option = force;
    record.sparse = mode == format_size_sparse ? 2 : 1;
    record.persistent_trim = ptrim;
    record.atomic_writes = atomic;
    record.logical_sectors = sparse;
    progress_.store(0);
    if (request(device_->device_handle(), req::format, &record) < 0)
        return format_error(errno, error);
    return wait_for_format(uuid, error);
}

std::uint64_t nmx_format_handle::wait_for_format(const std::uint8_t (&uuid)[16], qvo_error* error) {
    api::state_record status{};
    for (;;) {
        std::this_thread::sleep_for(poll_interval);
        status = {};
        if (request(device_->device_handle(), req::get_state, &status) < 0)
            return format_error(errno, error);
        // Activities are counted in the record; the driver also shows a
        // format it has claimed or is running in its state word.
        const bool running = status.client_kind != 0 || status.state == state_format_requested ||
                             status.state == state_format_running;
        if (!running) break;
        if (status.progress >= 1 && status.progress <= 99)
            progress_.store(static_cast<std::uint8_t>(status.progress));
    }
    progress_.store(100);
    if (status.client_word2 != 0)
        return format_error(static_cast<std::int32_t>(status.client_word2), error);
    // A format that ended without writing ours is a failure, whatever the
    // status record said: the device's format must carry our UUID.
    api::format_info_record info{};
    if (request(device_->device_handle(), req::get_format_info, &info) < 0)
        return format_error(errno, error);
    if (std::memcmp(info.uuid, uuid, sizeof uuid) != 0) return format_error(EIO, error);
    device_->clear_cache();
    std::uint64_t reserve_status = 0;
    if (device_->ensure_attribute(334, nullptr) == 0 && device_->cached_u64(334, &reserve_status) &&
        reserve_status == 2)
        return set_error(46, error);
    return 0;
}

std::uint64_t nmx_format_handle::clean_up(qvo_error* error) {
    return device_->close(error);
}

}  // namespace kbl
