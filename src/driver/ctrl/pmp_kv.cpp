// Key-value requests of the management link: reads and writes of other
// nodes' keys, each retried up to 12 times with about 250 ms of silence.
#include <algorithm>
#include <cstring>

#include "driver/ctrl/pmp_link.h"

namespace qvo::driver {

namespace {

constexpr int attempts = 12;
constexpr std::uint8_t request_header[3] = {0x00, 0x04, 0x03};
// The power entry by which an ancestor says it can feed a high-power card.
constexpr std::uint8_t ancestor_power_sensor = 31;

bool routable(const pmp_link* link, const pmp_addr& address)
{
    return (address.length == 1 && address.bytes[0] == 0) || pmp_route_lookup(link, address) == 1;
}

// One exchange for the pending request; true when the reply arrived.
bool exchange(pmp_link* link, const pmp_addr& address, const std::uint8_t* payload, unsigned length)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!routable(link, address))
            continue;
        if (pmp_frame_send(link, address, request_header, payload, length) != 0)
            continue;
        if (pmp_poll_wait(link) == 1)
            return true;
    }
    return false;
}

// REQUIRES: the PMP mutex held. Reads one chunk of at most 64 bytes.
int get_locked(pmp_link* link, const pmp_addr& address, std::uint8_t key, std::uint32_t offset,
               std::uint8_t* buffer, unsigned length)
{
    pmp_pending& p = link->pending;
    ++p.sequence;
    p.state = pmp_pending_read;
    p.address = address;
    p.key = key;
    p.reply_length = 0;
    std::uint8_t payload[8] = {key, 0, 64, p.sequence};
    for (int i = 0; i < 4; ++i)
        payload[4 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    if (!exchange(link, address, payload, sizeof payload))
        return -1;
    unsigned n = std::min<unsigned>(length, p.reply_length);
    std::memcpy(buffer, p.reply, n);
    return static_cast<int>(n);
}

int set_locked(pmp_link* link, const pmp_addr& address, std::uint8_t key, std::uint32_t offset,
               const std::uint8_t* data, unsigned length, std::uint8_t flags)
{
    pmp_pending& p = link->pending;
    ++p.sequence;
    p.state = pmp_pending_write;
    p.address = address;
    p.key = key;
    unsigned m = std::min(length, 64u);
    std::uint8_t payload[8 + 64] = {key, static_cast<std::uint8_t>(flags | pmp_kv_flag_data),
                                    static_cast<std::uint8_t>(m), p.sequence};
    for (int i = 0; i < 4; ++i)
        payload[4 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    std::memcpy(payload + 8, data, m);
    if (!exchange(link, address, payload, 8 + m))
        return -1;
    return static_cast<int>(m);
}

}  // namespace

int pmp_kv_get(pmp_link* link, std::mutex& mutex, const pmp_addr& address, std::uint8_t key,
               std::uint32_t offset, std::uint8_t* buffer, unsigned length)
{
    if (!buffer || address.length == 0 || length == 0)
        return -1;
    std::lock_guard lock(mutex);
    return get_locked(link, address, key, offset, buffer, length);
}

int pmp_kv_read(pmp_link* link, std::mutex& mutex, const pmp_addr& address, std::uint8_t key,
                std::uint32_t offset, std::uint8_t* buffer, unsigned length)
{
    if (!buffer || address.length == 0)
        return 0;
    std::lock_guard lock(mutex);
    unsigned total = 0;
    while (total < length) {
        unsigned chunk = std::min(length - total, 64u);
        int got = get_locked(link, address, key, offset + total, buffer + total, chunk);
        if (got < 0)
            break;
        total += static_cast<unsigned>(got);
        if (static_cast<unsigned>(got) < chunk)
            break;
    }
    return static_cast<int>(total);
}

int pmp_kv_set(pmp_link* link, std::mutex& mutex, const pmp_addr& address, std::uint8_t key,
               std::uint32_t offset, const std::uint8_t* data, unsigned length, std::uint8_t flags)
{
    if (address.length == 0)
        return -1;
    std::lock_guard lock(mutex);
    return set_locked(link, address, key, offset, data, length, flags);
}

int pmp_kv_write(pmp_link* link, std::mutex& mutex, const pmp_addr& address, std::uint8_t key,
                 std::uint32_t offset, const std::uint8_t* data, unsigned length)
{
    if (address.length == 0)
        return 0;
    std::lock_guard lock(mutex);
    unsigned sent = 0;
    while (sent < length) {
        unsigned remaining = length - sent;
        std::uint8_t flags =
            remaining <= 64 ? pmp_kv_flag_data | pmp_kv_flag_last_chunk : pmp_kv_flag_data;
        int done = set_locked(link, address, key, offset + sent, data + sent, remaining, flags);
        if (done < 0)
            break;
        sent += static_cast<unsigned>(done);
    }
    return static_cast<int>(sent);
}

bool pmp_ancestor_power_check(pmp_link* link, std::mutex& mutex)
{
    pmp_addr own = link->own;
    for (int depth = own.length - 1; depth >= 1; --depth) {
        pmp_addr ancestor{static_cast<std::uint8_t>(depth), {}};
        std::memcpy(ancestor.bytes, own.bytes, static_cast<unsigned>(depth));
        std::uint8_t data[640];
        int n = pmp_kv_read(link, mutex, ancestor, pmp_key_power, 0, data, sizeof data);
        for (int i = 0; i + 5 <= n; i += 5) {
            std::uint32_t value = data[i + 1] | data[i + 2] << 8 | data[i + 3] << 16 |
                                  static_cast<std::uint32_t>(data[i + 4]) << 24;
            if (data[i] == ancestor_power_sensor && value >= 9000)
                return true;
        }
    }
    return false;
}

}  // namespace qvo::driver
