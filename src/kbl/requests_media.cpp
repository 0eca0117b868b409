// Driver requests of the LEB map, attach and detach, information areas and
// the media event log.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kbl/record.h"
#include "kbl/requests.h"

namespace kbl {
namespace {

// The request pattern around the raw call, for requests sent with the
// caller's own buffer.
int raw_request(std::int32_t handle, std::uint32_t request_number, void* record,
                std::uint32_t buffer_length = 0) {
    errno = 0;
    const int result = device_ioctl(handle, request_number, record, buffer_length);
    if (errno == ENOTTY) {
        std::uint8_t version[88] = {};
        device_ioctl(handle, req::get_names, version);
        errno = ENOTTY;
    }
    return result;
}

int word_request(std::int32_t handle, std::uint32_t request_number, std::uint32_t word) {
    api::word_record r{word};
    return request(handle, request_number, &r);
}

void put_location(api::mel_event_record& r, const mel_location* where) {
    r.erase_count = where ? where->erase_count : ~0ull;
    r.bytes_written = where ? where->bytes_written : 0;
    r.timestamp = where ? where->timestamp : 0;
}

int send_event(std::int32_t handle, api::mel_event_record& r) {
    return request(handle, req::mel_event, &r);
}

int chip_event(std::int32_t handle, std::uint32_t kind, std::uint32_t leb,
               const std::uint8_t* payload, std::size_t size, const mel_location* where,
               bool injected) {
    api::mel_event_record r{};
    r.leb = leb;
    r.kind = kind;
    std::memcpy(r.payload.bytes, payload, std::min(size, sizeof r.payload.bytes));
    put_location(r, where);
    r.injected = injected ? 1 : 0;
    return send_event(handle, r);
}

}  // namespace

int ioctl_nr6(std::int32_t handle, std::uint8_t hold) {
    return word_request(handle, req::lebmap_defer, hold ? 1 : 0);
}

int ioctl_nr7(std::int32_t handle) {
    const int result = raw_request(handle, req::lebmap_reset, nullptr);
    if (result != 0) return result;
    return ioctl_nr6(handle, 1);
}

int ioctl_nr41(const ll_channel* channel) {
    api::lebmap_state_record r{channel->channel, 0};
    if (request(channel->device->handle, req::get_lebmap_state, &r) < 0) return errno;
    return r.present ? 0 : -2;
}

int ioctl_nr38(std::int32_t handle, std::uint8_t* record) {
    return raw_request(handle, req::read_data_block, record);
}

int ioctl_nr39(std::int32_t handle, const std::uint8_t* locator) {
    api::data_block_record r{};
    std::memcpy(r.key, locator, sizeof r.key);
    return request(handle, req::flash_read_check, &r);
}

int ioctl_attach(std::int32_t handle, std::uint32_t flags) {
    return word_request(handle, req::attach, flags);
}
int ioctl_detach(std::int32_t handle) {
    return word_request(handle, req::detach, 0);
}

int ioctl_nr151(std::int32_t handle, std::uint8_t* ready) {
    api::word_record r{};
    const int result = request(handle, req::get_detachable, &r);
    if (result == 0 && ready) *ready = static_cast<std::uint8_t>(r.value);
    return result;
}

int ioctl_mel_inject_ecc(std::int32_t handle, std::uint32_t leb, const std::uint8_t* counts,
                         const mel_location* where, bool injected) {
    return chip_event(handle, 1, leb, counts, 480, where, injected);
}

int ioctl_mel_inject_erase_failure(std::int32_t handle, std::uint32_t leb,
                                   const std::uint8_t* chips, const mel_location* where,
                                   bool injected) {
    return chip_event(handle, 2, leb, chips, 60, where, injected);
}

int ioctl_mel_inject_program_failure(std::int32_t handle, std::uint32_t leb,
                                     const std::uint8_t* chips, const mel_location* where,
                                     bool injected) {
    return chip_event(handle, 3, leb, chips, 60, where, injected);
}

int ioctl_mel_inject_init_failure(std::int32_t handle, std::uint32_t pad, std::uint32_t bank,
                                  std::uint32_t slice, const mel_location* where, bool injected) {
    api::mel_event_record r{};
    r.kind = 4;
    r.payload.init_failure = {pad, bank, slice};
    put_location(r, where);
    r.injected = injected ? 1 : 0;
    return send_event(handle, r);
}

int ioctl_mel_inject(std::int32_t handle, const char* first_name, const char* second_name,
                     std::uint16_t leb, const std::uint8_t* blocks, const mel_location* where,
                     bool injected) {
    api::mel_event_record r{};
    r.leb = leb;
    r.kind = 5;
    std::memcpy(r.payload.bytes, blocks, sizeof r.payload.bytes);
    put_location(r, where);
    // Names are NUL-padded and cut to 8 characters, with no room kept for a NUL.
    if (first_name) std::memcpy(r.first_name, first_name, strnlen(first_name, sizeof r.first_name));
    if (second_name)
        std::memcpy(r.second_name, second_name, strnlen(second_name, sizeof r.second_name));
    r.injected = injected ? 1 : 0;
    return send_event(handle, r);
}

int ioctl_mel_inject_fpga_upset(std::int32_t handle, std::uint64_t timestamp,
                                std::uint32_t single_bit, std::uint32_t fatal_single_bit,
                                std::uint32_t multi_bit) {
    api::mel_event_record r{};
    r.kind = 6;
    r.payload.fpga_upset = {timestamp, single_bit, fatal_single_bit, multi_bit};
    return send_event(handle, r);
}

std::uint8_t* mel_get_log(std::int32_t handle, std::uint32_t* length) {
    std::uint32_t size = 8;
    std::uint8_t* buffer = nullptr;
    for (;;) {
        auto* grown = static_cast<std::uint8_t*>(std::realloc(buffer, size));
        if (!grown) {
            std::fprintf(stderr, "Out of memory in %s.\n", "uzdv_mel_get_log");
            std::free(buffer);
            errno = ENOMEM;
            return nullptr;
        }
        buffer = grown;
        std::memset(buffer, 0, size);
        const api::query_mel_header header{size, 0};
        std::memcpy(buffer, &header, sizeof header);
        // The control code and the input length carry the encoded size of 8;
        // the driver reads the real size from the buffer's first word.
        const int result = raw_request(handle, req::query_mel, buffer, size);
        if (result == 0) {
            if (length) *length = size;
            return buffer;
        }
        api::query_mel_header answer;
        std::memcpy(&answer, buffer, sizeof answer);
        const std::uint32_t needed = answer.size;
        if (needed > size) {
            size = needed;
            continue;
        }
        const int err = errno;
        std::fprintf(stderr, "unexpected VELTRA_IOCTL_QUERY_MEL result %d (%d).\n", result, err);
        std::free(buffer);
        errno = err;
        return nullptr;
    }
}

}  // namespace kbl
