// The driver's node on the management processors' packet network: one link
// (towards the card's management processor) over the controller's byte port
// (status 0x1188: bit 0 receive empty, bit 3 transmit full; data 0x1180,
// received byte in bits 8-15).
//
// Frame (at most 99 bytes): "C!", version 1, destination length D (1..8)
// and bytes, source length S (1..8) and bytes, header {flags, reply service,
// target service}, payload length N (1..72), payload, checksum (u16 little
// endian: inverted ones'-complement sum of the bytes before it, even
// positions as low bytes). On the wire every 'C' after the first byte is
// doubled. Key-value payload: {key, flags, data length, sequence, offset
// u32, data <= 64}.
//
// The driver answers keys 0 (address), 3 (neighbours), 39 (link counters)
// and 57 (key list), echoes service 1 and collects replies on services 4-7.
//
// Thread safety: the request functions take the caller's PMP mutex for the
// whole exchange (passive level); only that thread reads the port. The
// transmit queue has its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "driver/ctrl/ctrl_regs.h"
#include "driver/ctrl/pmp_keys.h"

namespace qvo::driver {

struct pmp_addr {
    std::uint8_t length = 0;
    std::uint8_t bytes[8] = {};
};
bool operator==(const pmp_addr& a, const pmp_addr& b);

inline constexpr std::size_t pmp_frame_max = 99;
inline constexpr unsigned pmp_pool_size = 8;

struct pmp_frame {
    bool in_use = false;
    std::uint8_t length = 0;
    std::uint8_t data[pmp_frame_max] = {};
};

struct pmp_link;
using pmp_service_fn = void (*)(pmp_link* link, pmp_frame* frame, void* user, unsigned slot);
// Returns 1 to keep the frame, anything else releases it.
using pmp_key_fn = int (*)(pmp_link* link, pmp_frame* frame, std::uint8_t* payload, void* user);

struct pmp_service {
    std::uint8_t id = 0;
    void* user = nullptr;
    pmp_service_fn handler = nullptr;
};
struct pmp_key_row {
    std::uint8_t key = pmp_key_free;
    void* user = nullptr;
    pmp_key_fn handler = nullptr;
};

// What the one outstanding request of a card waits for.
enum pmp_pending_state : int {
    pmp_pending_idle = 0,
    pmp_pending_address = 1,  // an address from the neighbour
    pmp_pending_read = 2,     // the data of a key read
    pmp_pending_write = 3,    // the acknowledgement of a key write
    pmp_pending_done = 4,
};

// The one outstanding request of a card.
struct pmp_pending {
    pmp_pending_state state = pmp_pending_idle;
    pmp_addr address;
    std::uint8_t key = 0;
    std::uint8_t sequence = 0;
    std::uint8_t reply_length = 0;
    std::uint8_t reply[64] = {};
};

// The receiver's place in a frame: the field its next byte belongs to.
enum pmp_rx_state : int {
    pmp_rx_marker = 0,              // "C!"
    pmp_rx_version = 1,             // version 1
    pmp_rx_destination_length = 2,  // 1..8
    pmp_rx_destination = 3,
    pmp_rx_source_length = 4,  // 1..8
    pmp_rx_source = 5,
    pmp_rx_header = 6,          // flags, reply service, target service
    pmp_rx_payload_length = 7,  // 1..72
    pmp_rx_payload = 8,
    pmp_rx_checksum = 9,  // two bytes, not summed
    pmp_rx_blocked = 10,  // reception blocked: bytes are counted and dropped
};

struct pmp_link {
    const ctrl_regs* regs = nullptr;
    std::uint8_t port = 255;

    // Receiver.
    pmp_rx_state rx_state = pmp_rx_marker;
    unsigned rx_count = 0;
    unsigned rx_remaining = 0;
    std::uint32_t rx_sum = 0;
    bool rx_escape = false;
    int rx_frame = -1;  // pool index being received

    // Transmitter.
    std::mutex tx_lock;
    unsigned tx_index = 0;
    bool tx_escape = false;
    int tx_queue[pmp_pool_size] = {};
    unsigned tx_queued = 0;

    // Route: own address, services, keys.
    pmp_addr own;
    pmp_service services[8];
    pmp_key_row keys[12];  // the keys this node answers

    std::uint32_t counters[13] = {};

    // User data: the pending request, and the address callbacks.
    pmp_pending pending;
    void (*address_assigned)(pmp_link* link, const std::uint8_t* data, void* user) = nullptr;
    void (*no_address)(pmp_link* link, void* user) = nullptr;
    void* user = nullptr;

    pmp_frame pool[pmp_pool_size];
    unsigned pool_free = pmp_pool_size;
    unsigned pool_low_water = pmp_pool_size;
};

// Link internals, exposed for the tests of the frame format.
std::uint16_t pmp_checksum_update(std::uint32_t sum, unsigned position, std::uint8_t byte);
int pmp_frame_send(pmp_link* link, const pmp_addr& destination, const std::uint8_t (&header)[3],
                   const std::uint8_t* payload, unsigned length);
int pmp_tx_pump(pmp_link* link);  // REQUIRES: link->tx_lock held
void pmp_rx_byte(pmp_link* link, std::uint8_t byte);
int pmp_route_lookup(const pmp_link* link, const pmp_addr& destination);
int pmp_poll_wait(pmp_link* link);

// Sets the link up and asks the neighbour for an address (under `mutex`,
// the card's PMP mutex): 0 when the driver obtained one, 1 otherwise.
int pmp_init(pmp_link* link, const ctrl_regs* regs, std::mutex& mutex);

// Key-value requests to another node. REQUIRES: `mutex` is the card's PMP
// mutex; each call takes it for its whole exchange.
int pmp_kv_get(pmp_link* link, std::mutex& mutex, const pmp_addr& address, std::uint8_t key,
               std::uint32_t offset, std::uint8_t* buffer, unsigned length);
int pmp_kv_read(pmp_link* link, std::mutex& mutex, const pmp_addr& address, std::uint8_t key,
                std::uint32_t offset, std::uint8_t* buffer, unsigned length);
int pmp_kv_set(pmp_link* link, std::mutex& mutex, const pmp_addr& address, std::uint8_t key,
               std::uint32_t offset, const std::uint8_t* data, unsigned length, std::uint8_t flags);
int pmp_kv_write(pmp_link* link, std::mutex& mutex, const pmp_addr& address, std::uint8_t key,
                 std::uint32_t offset, const std::uint8_t* data, unsigned length);

// True when an ancestor reports a power figure (key 8, type 31) of 9,000 or more.
bool pmp_ancestor_power_check(pmp_link* link, std::mutex& mutex);
// "1 1 3": the address bytes in decimal, blank separated, into a 32-byte buffer.
int pmp_addr_format(const pmp_addr& address, char (&buffer)[32]);

}  // namespace qvo::driver
