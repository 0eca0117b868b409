// The controller's hardware command queue and the banks' management
// commands. The driver keeps the queue in host memory: 0x20000 slots of two
// 32-bit words {value, address}, the address counted from the start of the
// memory window (controller registers at 0x8000 + offset). Registers:
//   0x1100/0x1104 the queue's bus address, low and high word (a new address
//                 starts the queue over at slot 0);
//   0x1108        the producer index: the card applies every slot from its
//                 consumer up to it, in order, before the write returns;
//   BAR 0x148     the queue state: the consumer position in bits 13-31.
// The card fetches the slots of each run by DMA: slots in host memory the
// driver has not mapped (platform/kernel/dma_map.h) are not read; the card
// logs a DMA fault, posts record kind 96 (a poisoned packet from the host)
// on ring 0 and fetches nothing more until it is given a queue address
// again or reset.
// Slot targets with a meaning of their own: 0x9C + 32 n (bank n's command
// register, one byte per slot, least significant byte of each word first)
// and 0x18C (doorbell: bank in bits 28-31, code in bits 0-3; code 10 runs
// the bank's collected command). Every other controller register target is
// an ordinary register write.
//
// Management commands (32-bit words, ended by 239) and their replies, each
// a data record (kind 8: count word, count - 1 data words) on ring 0:
//   21            NAND identity: 8 rows of 32 bytes, row r byte p = identity
//                 byte r of pad p (64 words);
//   26            pad status: one byte per pad (30 words);
//   4 sel value   set a feature (reply without data);
//   9 sel         read a feature back: 4 rows of 32 bytes, row r byte p =
//                 byte r of the value (32 words).
// Pads and banks the card does not have answer 0xFF; a command without its
// end word, or one the card does not know, gets no reply. Pads the
// description marks write-protected report status 0x40.
//
// Bank commands without the end word (code 10 too) are the banks' set-up
// writes (feature writes, reset values, bank configuration): the card keeps
// them per bank and answers nothing but the completion below.
//
// Completion reports: each bank counts the doorbells it has run (any code);
// a doorbell with its report bit (0x10) makes the card post, after the
// command and its reply, the header-only record kind 0x42 | bank << 8 |
// (count mod 2^20) << 12 on ring 0. Giving the card a queue address starts
// the counts again at 0. A bank the description marks silent runs nothing
// and reports nothing: its doorbells vanish.
//
// The DMA engine's three control registers (0x110C fetch, 0x1110 second,
// 0x1114 third) take the commands 0xF903 start, 0xFA02 stop, 0x800000
// reset and 0 idle, and read as status: bits 0x600 while a stop is still in
// progress, bit 23 while a reset is. A stop on any of them makes the engine
// take no more queue slots (producer writes are remembered, not run) and it
// reports not busy once stopped; a reset starts the queue over (slot 0, the
// banks' counts at 0) and leaves the engine stopped; a start runs it again,
// taking the slots announced meanwhile. The engine runs from power-on and
// after a controller reset. Stops and resets finish at once unless a test
// stalls them.
//
// Thread safety: none of its own; the card's lock serialises every call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/card/card_description.h"
#include "platform/card/command_sink.h"

namespace qvo::card {

class command_engine {
public:
    using register_writer = std::function<void(std::uint32_t offset, std::uint32_t value)>;
    using reply_poster = std::function<void(const std::vector<std::uint32_t>& record)>;

    static constexpr std::uint32_t slots = 0x20000;

    command_engine(const card_description& description, register_writer write, reply_poster reply);

    // A controller register write the engine owns; false for any other.
    bool register_write(std::uint32_t offset, std::uint32_t value);
    // A read of a register the engine owns (the DMA control registers);
    // false for any other.
    bool register_read(std::uint32_t offset, std::uint32_t* value);
    // The queue state word (BAR 0x148).
    std::uint32_t state_word() const { return consumer_ << 13; }
    void reset();

    unsigned commands_run() const { return commands_run_; }
    // The NAND side (command_sink.h): register writes the engine does not
    // own, NAND doorbells with their lane bytes, run ends and restarts.
    void attach_sink(command_sink* sink) { sink_ = sink; }
    // The set-up writes bank `bank` has run, in order (each its words).
    const std::vector<std::vector<std::uint32_t>>& bank_writes(unsigned bank) const { return writes_[bank & 7]; }

    static constexpr std::uint32_t bank_done_kind = 0x42;

    // True while a stop holds the engine.
    bool stopped() const { return stopped_ != 0; }
    // Every command written to the DMA control registers: {offset, value}.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& dma_commands() const { return dma_commands_; }

private:
    // Test hook, reached through the card's (test_hooks/card_test_hooks.h):
    // the next stops and resets stay in progress for `reads` reads of their
    // register.
    friend class card_test_hooks;
    void stall_dma_for_test(unsigned reads) { stall_reads_ = reads; }

    void run_to(std::uint32_t producer);
    // Whether the slots from the consumer up to `producer` are mapped.
    bool run_mapped(std::uint32_t producer) const;
    void apply(std::uint32_t value, std::uint32_t address);
    void doorbell(std::uint32_t value);
    void management_command(unsigned bank, const std::vector<std::uint32_t>& words);
    void report_done(unsigned bank, std::uint32_t doorbell_value);
    std::vector<std::uint32_t> rows(unsigned bank, unsigned rows, std::uint32_t value, bool identity) const;

    const card_description& description_;
    register_writer write_;
    reply_poster reply_;
    std::uint64_t bus_ = 0;
    std::uint32_t consumer_ = 0;
    bool fetch_faulted_ = false;  // a fetch outside the driver's mappings stopped the queue
    std::vector<std::uint8_t> bytes_[8];
    std::map<std::uint32_t, std::uint32_t> features_[8];
    unsigned commands_run_ = 0;
    std::uint32_t done_[8] = {};
    std::vector<std::vector<std::uint32_t>> writes_[8];
    command_sink* sink_ = nullptr;
    // DMA control: one bit per control register holding a stop; the reads
    // each still reports a stop or reset in progress.
    void dma_command(unsigned index, std::uint32_t offset, std::uint32_t value);
    unsigned stopped_ = 0;
    std::uint32_t producer_ = 0;
    unsigned stall_reads_ = 0;
    unsigned busy_reads_[3] = {};
    unsigned reset_reads_[3] = {};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dma_commands_;
};

}  // namespace qvo::card
