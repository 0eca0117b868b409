// What the command engine hands on to the card's NAND side while it runs
// the hardware command queue: the controller register writes it does not
// own, the doorbells of NAND operations (every code but the management
// command code 10) with the bytes the bank's lane collected since its last
// doorbell, the end of each run (the producer index reached) and a new
// queue address.
//
// Thread safety: called with the card's lock held, from the engine only.
#pragma once

#include <cstdint>
#include <vector>

namespace qvo::card {

class command_sink {
public:
    virtual ~command_sink() = default;
    // A register write from a queue slot (offset in the controller register
    // block); true when the sink took it.
    virtual bool queue_write(std::uint32_t offset, std::uint32_t value) = 0;
    // A bank doorbell (register 0x18C) of a NAND operation.
    virtual void bank_doorbell(unsigned bank, std::uint32_t doorbell, const std::vector<std::uint8_t>& lane) = 0;
    // Every slot up to the producer index has been applied.
    virtual void queue_run_done() = 0;
    // The queue was given a new address: it starts over at slot 0.
    virtual void queue_restart() = 0;
};

}  // namespace qvo::card
