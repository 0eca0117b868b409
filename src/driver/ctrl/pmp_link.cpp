// Frames, the receiver, the transmitter, routing and the driver's own
// services of the management link.
#include "driver/ctrl/pmp_link.h"

#include <algorithm>
#include <cstring>

#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"

namespace qvo::driver {

namespace {

constexpr std::uint8_t marker_c = 0x43;
constexpr std::uint8_t marker_bang = 0x21;

enum counter : unsigned {
    frames_received = 0,
    frames_sent = 1,
    marker_errors = 4,
    version_errors = 5,
    checksum_errors = 6,
    blocked_bytes = 7,
    format_errors = 8,
    frames_not_sent = 12,
};

int frame_take(pmp_link* link)
{
    for (unsigned i = 0; i < pmp_pool_size; ++i) {
        if (!link->pool[i].in_use) {
            link->pool[i].in_use = true;
            link->pool[i].length = 0;
            --link->pool_free;
            link->pool_low_water = std::min(link->pool_low_water, link->pool_free);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void frame_release(pmp_link* link, pmp_frame* frame)
{
    if (frame && frame->in_use) {
        frame->in_use = false;
        ++link->pool_free;
    }
}

// Positions inside a received frame.
struct frame_view {
    pmp_addr destination;
    pmp_addr source;
    std::uint8_t* header;
    std::uint8_t length;
    std::uint8_t* payload;
};

frame_view view(pmp_frame* frame)
{
    frame_view v{};
    std::uint8_t* d = frame->data;
    v.destination.length = d[3];
    std::memcpy(v.destination.bytes, d + 4, d[3]);
    unsigned s_at = 4u + d[3];
    v.source.length = d[s_at];
    std::memcpy(v.source.bytes, d + s_at + 1, d[s_at]);
    v.header = d + s_at + 1 + d[s_at];
    v.length = v.header[3];
    v.payload = v.header + 4;
    return v;
}

std::uint32_t sum_add(std::uint32_t sum, unsigned position, std::uint8_t byte)
{
    sum += (position % 2 == 0) ? byte : static_cast<std::uint32_t>(byte) << 8;
    return (sum & 0xFFFF) + (sum >> 16);
}

void rx_restart(pmp_link* link)
{
    bool last_was_c = false;
    if (link->rx_frame >= 0) {
        pmp_frame& f = link->pool[link->rx_frame];
        last_was_c = link->rx_count > 0 && f.data[link->rx_count - 1] == marker_c;
        frame_release(link, &f);
    }
    link->rx_frame = -1;
    link->rx_state = pmp_rx_marker;
    link->rx_count = 0;
    link->rx_remaining = 0;
    link->rx_sum = 0;
    link->rx_escape = false;
    if (last_was_c) {
        link->rx_frame = frame_take(link);
        if (link->rx_frame >= 0) {
            link->pool[link->rx_frame].data[0] = marker_c;
            link->rx_count = 1;
            link->rx_sum = sum_add(0, 0, marker_c);
        }
    }
}

void frame_deliver(pmp_link* link, pmp_frame* frame);

}  // namespace

bool operator==(const pmp_addr& a, const pmp_addr& b)
{
    return a.length == b.length && std::equal(a.bytes, a.bytes + a.length, b.bytes);
}

std::uint16_t pmp_checksum_update(std::uint32_t sum, unsigned position, std::uint8_t byte)
{
    return static_cast<std::uint16_t>(sum_add(sum, position, byte));
}

int pmp_frame_send(pmp_link* link, const pmp_addr& destination, const std::uint8_t (&header)[3],
                   const std::uint8_t* payload, unsigned length)
{
    std::lock_guard lock(link->tx_lock);
    int index = frame_take(link);
    int result = 0;
    if (index < 0)
        result = 1;
    else if (destination.length < 1 || destination.length > 8)
        result = 2;
    else if (length > 72)
        result = 3;
    if (result != 0) {
        ++link->counters[frames_not_sent];
        if (index >= 0)
            frame_release(link, &link->pool[index]);
        return result;
    }
    pmp_addr source = link->own;
    if (source.length == 0)
        source = pmp_addr{1, {0}};
    pmp_frame& f = link->pool[index];
    unsigned n = 0;
    f.data[n++] = marker_c;
    f.data[n++] = marker_bang;
    f.data[n++] = 1;
    f.data[n++] = destination.length;
    for (unsigned i = 0; i < destination.length; ++i)
        f.data[n++] = destination.bytes[i];
    f.data[n++] = source.length;
    for (unsigned i = 0; i < source.length; ++i)
        f.data[n++] = source.bytes[i];
    for (unsigned i = 0; i < 3; ++i)
        f.data[n++] = header[i];
    f.data[n++] = static_cast<std::uint8_t>(length);
    std::memcpy(f.data + n, payload, length);
    n += length;
    std::uint32_t sum = 0;
    for (unsigned i = 0; i < n; ++i)
        sum = sum_add(sum, i, f.data[i]);
    std::uint16_t check = static_cast<std::uint16_t>(~sum);
    f.data[n++] = static_cast<std::uint8_t>(check);
    f.data[n++] = static_cast<std::uint8_t>(check >> 8);
    f.length = static_cast<std::uint8_t>(n);
    link->tx_queue[link->tx_queued++] = index;
    pmp_tx_pump(link);
    return 0;
}

int pmp_tx_pump(pmp_link* link)
{
    while (link->tx_queued > 0) {
        pmp_frame& f = link->pool[link->tx_queue[0]];
        while (link->tx_index < f.length) {
            if (ctrl_reg_read(*link->regs, reg_link_status) & 8)
                return 1;  // the port is full: the caller pumps again later
            std::uint8_t byte = f.data[link->tx_index];
            ctrl_reg_write(*link->regs, reg_link_data, byte);
            if (byte == marker_c && link->tx_index > 0 && !link->tx_escape) {
                link->tx_escape = true;  // its second copy goes next
                continue;
            }
            link->tx_escape = false;
            ++link->tx_index;
        }
        ++link->counters[frames_sent];
        frame_release(link, &f);
        std::copy(link->tx_queue + 1, link->tx_queue + link->tx_queued, link->tx_queue);
        --link->tx_queued;
        link->tx_index = 0;
    }
    return 3;
}

void pmp_rx_byte(pmp_link* link, std::uint8_t byte)
{
    if (link->rx_frame < 0) {
        link->rx_frame = frame_take(link);
        if (link->rx_frame < 0)
            return;
    }
    if (link->rx_state == pmp_rx_blocked) {
        ++link->counters[blocked_bytes];
        return;
    }
    if (link->rx_state != pmp_rx_marker && link->rx_count > 0) {
        if (link->rx_escape) {
            link->rx_escape = false;
            if (byte != marker_c) {
                ++link->counters[format_errors];
                rx_restart(link);
                return;
            }
        } else if (byte == marker_c) {
            link->rx_escape = true;
            return;
        }
    }
    pmp_frame& f = link->pool[link->rx_frame];
    unsigned position = link->rx_count;
    f.data[link->rx_count++] = byte;
    if (link->rx_state != pmp_rx_checksum)
        link->rx_sum = sum_add(link->rx_sum, position, byte);

    switch (link->rx_state) {
    case pmp_rx_marker:
        if ((position == 0 && byte != marker_c) || (position == 1 && byte != marker_bang)) {
            ++link->counters[marker_errors];
            rx_restart(link);
            return;
        }
        if (position == 1)
            link->rx_state = pmp_rx_version;
        break;
    case pmp_rx_version:
        if (byte != 1) {
            ++link->counters[version_errors];
            rx_restart(link);
            return;
        }
        link->rx_state = pmp_rx_destination_length;
        break;
    case pmp_rx_destination_length:
    case pmp_rx_source_length:
        if (byte < 1 || byte > 8) {
            ++link->counters[format_errors];
            rx_restart(link);
            return;
        }
        link->rx_remaining = byte;
        link->rx_state = link->rx_state == pmp_rx_destination_length ? pmp_rx_destination : pmp_rx_source;
        break;
    case pmp_rx_destination:
        if (--link->rx_remaining == 0)
            link->rx_state = pmp_rx_source_length;
        break;
    case pmp_rx_source:
        if (--link->rx_remaining == 0) {
            link->rx_remaining = 3;
            link->rx_state = pmp_rx_header;
        }
        break;
    case pmp_rx_header:
        if (--link->rx_remaining == 0)
            link->rx_state = pmp_rx_payload_length;
        break;
    case pmp_rx_payload_length:
        if (byte < 1 || byte > 72) {
            ++link->counters[format_errors];
            rx_restart(link);
            return;
        }
        link->rx_remaining = byte;
        link->rx_state = pmp_rx_payload;
        break;
    case pmp_rx_payload:
        if (--link->rx_remaining == 0) {
            link->rx_remaining = 2;
            link->rx_state = pmp_rx_checksum;
        }
        break;
    case pmp_rx_checksum:
        if (--link->rx_remaining == 0) {
            std::uint16_t stored = static_cast<std::uint16_t>(f.data[link->rx_count - 2] |
                                                              f.data[link->rx_count - 1] << 8);
            if (stored != static_cast<std::uint16_t>(~link->rx_sum)) {
                ++link->counters[checksum_errors];
                rx_restart(link);
                return;
            }
            f.length = static_cast<std::uint8_t>(link->rx_count);
            ++link->counters[frames_received];
            link->rx_frame = -1;
            link->rx_state = pmp_rx_marker;
            link->rx_count = 0;
            link->rx_sum = 0;
            link->rx_escape = false;
            frame_deliver(link, &f);
            return;
        }
        break;
    case pmp_rx_blocked:
        break;
    }
    if (link->rx_count >= pmp_frame_max) {
        ++link->counters[format_errors];
        rx_restart(link);
    }
}

int pmp_route_lookup(const pmp_link* link, const pmp_addr& destination)
{
    if (destination.length == 1 && destination.bytes[0] == 0)
        return 0;
    const pmp_addr& own = link->own;
    if (destination.length < own.length)
        return 1;
    if (!std::equal(own.bytes, own.bytes + own.length, destination.bytes))
        return 1;  // upstream: the driver's one link
    if (destination.length == own.length)
        return 0;
    return -1;  // the driver has no children
}

namespace {

void reply(pmp_link* link, pmp_frame* request, const std::uint8_t* payload, unsigned length,
           std::uint8_t header_flags)
{
    frame_view v = view(request);
    if (v.source.length > 8)
        return;
    const std::uint8_t header[3] = {static_cast<std::uint8_t>(v.header[0] | header_flags), v.header[2],
                                    v.header[1]};
    pmp_frame_send(link, v.source, header, payload, length);
}

void service_echo(pmp_link* link, pmp_frame* frame, void*, unsigned)
{
    frame_view v = view(frame);
    std::uint8_t payload[72];
    std::memcpy(payload, v.payload, v.length);
    unsigned length = v.length;
    reply(link, frame, payload, length, 0);
    frame_release(link, frame);
}

void service_kv(pmp_link* link, pmp_frame* frame, void*, unsigned)
{
    frame_view v = view(frame);
    int keep = 0;
    bool write = v.payload[1] & pmp_kv_flag_data;
    if (v.length >= 8 && !(write && v.length < v.payload[2] + 8u)) {
        for (auto& row : link->keys) {
            if (row.key != pmp_key_free && row.key == v.payload[0] && row.handler) {
                keep = row.handler(link, frame, v.payload, row.user);
                break;
            }
        }
    }
    if (keep != 1)
        frame_release(link, frame);
}

void service_reply(pmp_link* link, pmp_frame* frame, void* user, unsigned)
{
    auto* pending = static_cast<pmp_pending*>(user);
    frame_view v = view(frame);
    if (v.length >= 8 && v.source == pending->address && v.payload[3] == pending->sequence &&
        v.payload[0] == pending->key) {
        if (pending->state == pmp_pending_read) {
            unsigned n = std::min<unsigned>({v.payload[2], 64u, v.length - 8u});
            std::memcpy(pending->reply, v.payload + 8, n);
            pending->reply_length = static_cast<std::uint8_t>(n);
            pending->state = pmp_pending_done;
        } else if (pending->state == pmp_pending_write && (v.payload[1] & pmp_kv_flag_data)) {
            pending->state = pmp_pending_done;
        }
    }
    frame_release(link, frame);
}

int key0_handler(pmp_link* link, pmp_frame* frame, std::uint8_t* payload, void*)
{
    frame_view v = view(frame);
    if (payload[1] & pmp_kv_flag_data) {
        // An assignment from the neighbour.
        if (v.header[0] & 2) {
            if (link->no_address)
                link->no_address(link, link->user);
            return 0;
        }
        unsigned n = payload[2];
        const std::uint8_t* data = payload + 8;
        if (n >= 1 && n == data[0] + 1u && data[0] >= 1 && data[0] <= 8) {
            link->own.length = data[0];
            std::memcpy(link->own.bytes, data + 1, data[0]);
            if (link->address_assigned)
                link->address_assigned(link, data, link->user);
        }
        return 0;
    }
    std::uint8_t out[8 + 10] = {pmp_key_address, pmp_kv_flag_data, 0, 0, 0, 0, 0, 0};
    unsigned length = 8;
    std::uint8_t flags = 0;
    if (link->own.length > 0) {
        out[2] = static_cast<std::uint8_t>(link->own.length + 2);
        out[8] = static_cast<std::uint8_t>(link->own.length + 1);
        std::memcpy(out + 9, link->own.bytes, link->own.length);
        out[9 + link->own.length] = link->port;
        length += link->own.length + 2u;
    } else {
        flags = 2;
    }
    reply(link, frame, out, length, flags);
    return 0;
}

int key3_handler(pmp_link* link, pmp_frame* frame, std::uint8_t* payload, void*)
{
    std::uint8_t out[8];
    std::memcpy(out, payload, 8);
    out[1] |= pmp_kv_flag_data;
    out[2] = 0;  // no children
    reply(link, frame, out, 8, 0);
    return 0;
}

int key39_handler(pmp_link* link, pmp_frame* frame, std::uint8_t* payload, void*)
{
    std::uint8_t out[8 + 52];
    std::memcpy(out, payload, 8);
    out[1] |= pmp_kv_flag_data;
    out[2] = 52;
    for (unsigned i = 0; i < 13; ++i)
        for (unsigned b = 0; b < 4; ++b)
            out[8 + 4 * i + b] = static_cast<std::uint8_t>(link->counters[i] >> (8 * b));
    reply(link, frame, out, sizeof out, 0);
    return 0;
}

int key57_handler(pmp_link* link, pmp_frame* frame, std::uint8_t* payload, void*)
{
    std::uint8_t out[8 + 32] = {};
    std::memcpy(out, payload, 8);
    out[1] |= pmp_kv_flag_data;
    out[2] = 32;
    for (const auto& row : link->keys)
        if (row.key != pmp_key_free && row.handler)
            out[8 + row.key / 8] = static_cast<std::uint8_t>(out[8 + row.key / 8] | 1 << (row.key % 8));
    reply(link, frame, out, sizeof out, 0);
    return 0;
}

void frame_deliver(pmp_link* link, pmp_frame* frame)
{
    frame_view v = view(frame);
    int route = pmp_route_lookup(link, v.destination);
    if (route == 0) {
        for (unsigned i = 0; i < 8; ++i) {
            pmp_service& s = link->services[i];
            if (s.handler && s.id == v.header[2]) {
                s.handler(link, frame, s.user, i);
                return;
            }
        }
        frame_release(link, frame);
    } else if (route == 1) {
        std::lock_guard lock(link->tx_lock);
        link->tx_queue[link->tx_queued++] = static_cast<int>(frame - link->pool);
        pmp_tx_pump(link);
    } else {
        frame_release(link, frame);
    }
}

bool add_service(pmp_link* link, std::uint8_t id, void* user, pmp_service_fn handler)
{
    for (auto& s : link->services) {
        if (!s.handler) {
            s = pmp_service{id, user, handler};
            return true;
        }
    }
    return false;
}

bool add_key(pmp_link* link, std::uint8_t key, pmp_key_fn handler)
{
    for (auto& row : link->keys) {
        if (row.key == pmp_key_free) {
            row = pmp_key_row{key, nullptr, handler};
            return true;
        }
    }
    return false;
}

}  // namespace

int pmp_poll_wait(pmp_link* link)
{
    unsigned idle = 0;
    for (;;) {
        bool busy = false;
        while (!(ctrl_reg_read(*link->regs, reg_link_status) & 1)) {
            pmp_rx_byte(link, static_cast<std::uint8_t>(ctrl_reg_read(*link->regs, reg_link_data) >> 8));
            busy = true;
        }
        if (!(ctrl_reg_read(*link->regs, reg_link_status) & 8)) {
            std::lock_guard lock(link->tx_lock);
            if (link->tx_queued > 0) {
                pmp_tx_pump(link);
                busy = true;
            }
        }
        if (busy) {
            if (link->pending.state == pmp_pending_done)
                return 1;
            continue;
        }
        ctrl_delay_us(10000);
        if (++idle == 25)
            return 0;
    }
}

int pmp_init(pmp_link* link, const ctrl_regs* regs, std::mutex& mutex)
{
    std::lock_guard lock(mutex);
    for (auto& f : link->pool)
        f.in_use = false;
    link->pool_free = link->pool_low_water = pmp_pool_size;
    for (auto& s : link->services)
        s = pmp_service{};
    for (auto& row : link->keys)
        row = pmp_key_row{};
    link->regs = regs;
    link->port = 255;
    link->own = pmp_addr{};
    link->rx_state = pmp_rx_marker;
    link->rx_count = link->rx_remaining = 0;
    link->rx_sum = 0;
    link->rx_escape = false;
    link->rx_frame = -1;
    link->tx_index = 0;
    link->tx_escape = false;
    link->tx_queued = 0;
    std::fill(std::begin(link->counters), std::end(link->counters), 0u);

    bool ok = add_service(link, 1, nullptr, service_echo) && add_service(link, 3, nullptr, service_kv) &&
              add_key(link, pmp_key_address, key0_handler) &&
              add_key(link, pmp_key_neighbours, key3_handler) && add_key(link, pmp_key_link_counters, key39_handler) &&
              add_key(link, pmp_key_key_list, key57_handler);
    if (!ok) {
        ctrl_print(ctrl_error, "%s: PMP failed to init kv handlers\n", "zdv??");
        return 1;
    }
    for (std::uint8_t id = 4; id <= 7; ++id)
        add_service(link, id, &link->pending, service_reply);

    link->pending.state = pmp_pending_address;
    link->user = &link->pending;
    link->address_assigned = [](pmp_link*, const std::uint8_t*, void* user) {
        static_cast<pmp_pending*>(user)->state = pmp_pending_done;
    };
    const pmp_addr neighbour{1, {0}};
    const std::uint8_t header[3] = {0x00, 0x03, 0x03};
    const std::uint8_t payload[8] = {0, 0, 64, 0, 0, 0, 0, 0};
    for (int attempt = 0; attempt < 12 && link->pending.state != pmp_pending_done; ++attempt) {
        pmp_frame_send(link, neighbour, header, payload, sizeof payload);
        pmp_poll_wait(link);
    }
    link->address_assigned = nullptr;
    link->user = nullptr;
    return link->own.length > 0 ? 0 : 1;
}

int pmp_addr_format(const pmp_addr& address, char (&buffer)[32])
{
    int used = 0;
    buffer[0] = 0;
    for (unsigned i = 0; i < address.length; ++i) {
        int n = std::snprintf(buffer + used, sizeof buffer - static_cast<unsigned>(used), "%d ",
                              address.bytes[i]);
        if (n < 0 || used + n >= static_cast<int>(sizeof buffer)) {
            used = static_cast<int>(std::strlen(buffer));
            break;
        }
        used += n;
    }
    if (used > 0 && buffer[used - 1] == ' ')
        buffer[--used] = 0;
    return used;
}

}  // namespace qvo::driver
