// The card's management processors as the driver's byte-serial link reaches
// them: a small tree of nodes (the adapter's processor at {1}, the
// controller's processor at {1, 1}; the driver's link hangs off the
// controller's port 3), each with a key-value store.
//
// Frames: "C!", version 1, destination length and bytes, source length and
// bytes, three header bytes {flags, reply service, target service}, payload
// length and payload, and a 16-bit ones'-complement checksum (even positions
// low byte), little-endian. Every 'C' after the first byte is sent twice.
// Key-value payload: {key, flags (bit 0 write or data), data length,
// sequence, offset u32, data...}.
//
// The responder answers a key read with at most 64 bytes from the node's
// key, a write with an acknowledgement, a read of key 0 from the default
// address {0} with the address it assigns to the driver, and echoes
// service 1. A node that is silent answers nothing.
//
// Thread safety: none; the owning card serialises register accesses.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "platform/card/card_kit.h"

namespace qvo::card {

struct pmp_node {
    device_info info;
    std::map<std::uint8_t, bytes> keys;
    unsigned writes = 0;  // key writes received, for tests
};

// Builds a complete wire frame (stuffed) from its parts.
bytes pmp_frame_encode(const bytes& destination, const bytes& source, const std::uint8_t (&header)[3],
                       const bytes& payload);
// The frame checksum over unstuffed bytes.
std::uint16_t pmp_checksum(const std::uint8_t* data, std::size_t length);

class pmp_responder {
public:
    // The node at the link's other end, and the port byte it gives the driver.
    static constexpr std::uint8_t driver_port = 3;

    pmp_node& node(const bytes& address) { return nodes_[address]; }
    pmp_node* find(const bytes& address);
    void set_neighbour(const bytes& address) { neighbour_ = address; }
    const bytes& neighbour() const { return neighbour_; }
    void set_silent(bool silent) { silent_ = silent; }

    // Host side of the link register pair.
    void host_writes(std::uint8_t byte);
    bool host_can_read() const { return !to_host_.empty(); }
    std::uint8_t host_reads();

    unsigned frames_received() const { return frames_received_; }
    unsigned bad_frames() const { return bad_frames_; }

private:
    void frame_complete();
    void answer(const bytes& frame);

    std::map<bytes, pmp_node> nodes_;
    bytes neighbour_;
    bool silent_ = false;

    bytes frame_;           // unstuffed bytes of the frame being received
    bool escape_ = false;
    std::deque<std::uint8_t> to_host_;
    unsigned frames_received_ = 0;
    unsigned bad_frames_ = 0;
};

}  // namespace qvo::card
