#include "platform/card/pmp_responder.h"

#include <algorithm>

namespace qvo::card {

namespace {

constexpr std::uint8_t marker_c = 0x43;
constexpr std::uint8_t marker_bang = 0x21;
constexpr std::size_t frame_max = 99;

// Length of the frame whose first bytes are in `f`, or 0 while the lengths
// needed to know it have not arrived; frame_max + 1 for a malformed header.
std::size_t expected_length(const bytes& f)
{
    if (f.size() < 4)
        return 0;
    std::size_t d = f[3];
    if (d < 1 || d > 8)
        return frame_max + 1;
    if (f.size() < 5 + d)
        return 0;
    std::size_t s = f[4 + d];
    if (s < 1 || s > 8)
        return frame_max + 1;
    std::size_t length_at = 5 + d + s + 3;
    if (f.size() <= length_at)
        return 0;
    std::size_t n = f[length_at];
    if (n < 1 || n > 72)
        return frame_max + 1;
    return length_at + 1 + n + 2;
}

}  // namespace

std::uint16_t pmp_checksum(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        sum += (i % 2 == 0) ? data[i] : static_cast<std::uint32_t>(data[i]) << 8;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

bytes pmp_frame_encode(const bytes& destination, const bytes& source, const std::uint8_t (&header)[3],
                       const bytes& payload)
{
    bytes raw{marker_c, marker_bang, 1, static_cast<std::uint8_t>(destination.size())};
    raw.insert(raw.end(), destination.begin(), destination.end());
    raw.push_back(static_cast<std::uint8_t>(source.size()));
    raw.insert(raw.end(), source.begin(), source.end());
    raw.insert(raw.end(), header, header + 3);
    raw.push_back(static_cast<std::uint8_t>(payload.size()));
    raw.insert(raw.end(), payload.begin(), payload.end());
    std::uint16_t sum = pmp_checksum(raw.data(), raw.size());
    raw.push_back(static_cast<std::uint8_t>(sum));
    raw.push_back(static_cast<std::uint8_t>(sum >> 8));
    bytes wire;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        wire.push_back(raw[i]);
        if (i > 0 && raw[i] == marker_c)
            wire.push_back(marker_c);
    }
    return wire;
}

pmp_node* pmp_responder::find(const bytes& address)
{
    auto it = nodes_.find(address);
    return it == nodes_.end() ? nullptr : &it->second;
}

std::uint8_t pmp_responder::host_reads()
{
    if (to_host_.empty())
        return 0;
    std::uint8_t byte = to_host_.front();
    to_host_.pop_front();
    return byte;
}

void pmp_responder::host_writes(std::uint8_t byte)
{
    if (frame_.empty()) {
        if (byte == marker_c)
            frame_.push_back(byte);
        return;
    }
    if (frame_.size() == 1) {
        if (byte == marker_bang)
            frame_.push_back(byte);
        else if (byte != marker_c)
            frame_.clear();
        return;
    }
    if (escape_) {
        escape_ = false;
        if (byte != marker_c) {
            // A lone 'C' aborts the frame; the following byte is lost.
            ++bad_frames_;
            frame_.clear();
            return;
        }
    } else if (byte == marker_c) {
        escape_ = true;
        return;
    }
    frame_.push_back(byte);
    std::size_t want = expected_length(frame_);
    if (want > frame_max || frame_.size() > frame_max) {
        ++bad_frames_;
        frame_.clear();
        return;
    }
    if (want != 0 && frame_.size() == want)
        frame_complete();
}

void pmp_responder::frame_complete()
{
    bytes frame;
    frame.swap(frame_);
    std::size_t n = frame.size();
    std::uint16_t sum = static_cast<std::uint16_t>(frame[n - 2] | frame[n - 1] << 8);
    if (frame[2] != 1 || pmp_checksum(frame.data(), n - 2) != sum) {
        ++bad_frames_;
        return;
    }
    ++frames_received_;
    if (!silent_)
        answer(frame);
}

void pmp_responder::answer(const bytes& frame)
{
    std::size_t d = frame[3];
    bytes destination(frame.begin() + 4, frame.begin() + 4 + static_cast<long>(d));
    std::size_t s = frame[4 + d];
    bytes source(frame.begin() + 5 + static_cast<long>(d), frame.begin() + 5 + static_cast<long>(d + s));
    const std::uint8_t* header = &frame[5 + d + s];
    std::size_t n = frame[8 + d + s];
    bytes payload(frame.begin() + 9 + static_cast<long>(d + s), frame.begin() + 9 + static_cast<long>(d + s + n));

    bool to_neighbour = destination == bytes{0};
    pmp_node* target = find(to_neighbour ? neighbour_ : destination);
    if (!target)
        return;
    std::uint8_t reply_header[3] = {header[0], header[2], header[1]};
    if (header[2] == 1) {
        for (auto byte : pmp_frame_encode(source, destination, reply_header, payload))
            to_host_.push_back(byte);
        return;
    }
    if (header[2] != 3 || payload.size() < 8)
        return;
    std::uint8_t key = payload[0];
    bool write = payload[1] & 1;
    std::uint32_t offset = get_le32(&payload[4]);
    bytes reply(payload.begin(), payload.begin() + 8);
    reply[1] = 1;
    if (key == 0 && !write && to_neighbour) {
        // Address assignment: the driver becomes our address plus its port.
        const bytes& own = neighbour_;
        reply[2] = static_cast<std::uint8_t>(own.size() + 2);
        reply[3] = 0;
        put_le32(&reply[4], 0);
        reply.push_back(static_cast<std::uint8_t>(own.size() + 1));
        reply.insert(reply.end(), own.begin(), own.end());
        reply.push_back(driver_port);
    } else if (write) {
        std::size_t length = std::min<std::size_t>(payload[2], payload.size() - 8);
        bytes& value = target->keys[key];
        if (value.size() < offset + length)
            value.resize(offset + length);
        std::copy_n(payload.begin() + 8, length, value.begin() + offset);
        ++target->writes;
        reply[2] = 0;
    } else {
        auto it = target->keys.find(key);
        std::size_t size = it == target->keys.end() ? 0 : it->second.size();
        std::size_t available = offset < size ? size - offset : 0;
        std::size_t length = std::min<std::size_t>({available, payload[2], 64});
        reply[2] = static_cast<std::uint8_t>(length);
        for (std::size_t i = 0; i < length; ++i)
            reply.push_back(it->second[offset + i]);
    }
    for (auto byte : pmp_frame_encode(source, destination, reply_header, reply))
        to_host_.push_back(byte);
}

}  // namespace qvo::card
