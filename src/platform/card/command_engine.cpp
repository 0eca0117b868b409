#include "platform/card/command_engine.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/card/card_log.h"
#include "platform/card/record_rings.h"
#include "platform/kernel/dma_map.h"

namespace qvo::card {

namespace {

constexpr std::uint32_t queue_low = 0x1100;
constexpr std::uint32_t queue_high = 0x1104;
constexpr std::uint32_t queue_producer = 0x1108;
constexpr std::uint32_t command_register = 0x9C;
constexpr std::uint32_t doorbell_register = 0x18C;
constexpr std::uint32_t end_word = 239;
constexpr unsigned pad_positions = 32;
constexpr std::uint32_t dma_control[3] = {0x110C, 0x1110, 0x1114};
constexpr std::uint32_t dma_start = 0xF903;
constexpr std::uint32_t dma_stop = 0xFA02;
constexpr std::uint32_t dma_reset = 0x800000;
constexpr std::uint32_t dma_busy = 0x600;

// Little-endian words of a byte string whose length is a multiple of 4.
std::vector<std::uint32_t> pack_words(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                   static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                   static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    return words;
}

}  // namespace

command_engine::command_engine(const card_description& description, register_writer write, reply_poster reply)
    : description_(description), write_(std::move(write)), reply_(std::move(reply))
{
}

bool command_engine::register_write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case queue_low:
        bus_ = (bus_ & ~0xFFFFFFFFull) | value;
        consumer_ = producer_ = 0;
        fetch_faulted_ = false;
        std::fill(std::begin(done_), std::end(done_), 0u);
        if (sink_)
            sink_->queue_restart();
        return true;
    case queue_high:
        bus_ = (bus_ & 0xFFFFFFFFull) | static_cast<std::uint64_t>(value) << 32;
        consumer_ = producer_ = 0;
        fetch_faulted_ = false;
        std::fill(std::begin(done_), std::end(done_), 0u);
        return true;
    case queue_producer:
        producer_ = value & (slots - 1);
        if (!stopped_)
            run_to(producer_);
        return true;
    default:
        for (unsigned i = 0; i < 3; ++i) {
            if (offset == dma_control[i]) {
                dma_command(i, offset, value);
                return true;
            }
        }
        return false;
    }
}

void command_engine::dma_command(unsigned index, std::uint32_t offset, std::uint32_t value)
{
    dma_commands_.emplace_back(offset, value);
    if (value == dma_stop) {
        stopped_ |= 1u << index;
        busy_reads_[index] = stall_reads_;
    } else if (value == dma_reset) {
        // The queue starts over: slot 0, nothing announced, no bank counts.
        consumer_ = producer_ = 0;
        std::fill(std::begin(done_), std::end(done_), 0u);
        for (auto& b : bytes_)
            b.clear();
        if (sink_)
            sink_->queue_restart();
        reset_reads_[index] = stall_reads_;
    } else if (value == dma_start) {
        stopped_ &= ~(1u << index);
        if (!stopped_ && producer_ != consumer_)
            run_to(producer_);
    }
}

bool command_engine::register_read(std::uint32_t offset, std::uint32_t* value)
{
    for (unsigned i = 0; i < 3; ++i) {
        if (offset != dma_control[i])
            continue;
        *value = 0;
        if (busy_reads_[i]) {
            --busy_reads_[i];
            *value |= dma_busy;
        }
        if (reset_reads_[i]) {
            --reset_reads_[i];
            *value |= dma_reset;
        }
        return true;
    }
    return false;
}

void command_engine::reset()
{
    bus_ = 0;
    fetch_faulted_ = false;
    consumer_ = 0;
    producer_ = 0;
    stopped_ = 0;
    std::fill(std::begin(busy_reads_), std::end(busy_reads_), 0u);
    std::fill(std::begin(reset_reads_), std::end(reset_reads_), 0u);
    for (auto& b : bytes_)
        b.clear();
    for (auto& f : features_)
        f.clear();
    for (auto& w : writes_)
        w.clear();
    std::fill(std::begin(done_), std::end(done_), 0u);
}

bool command_engine::run_mapped(std::uint32_t producer) const
{
    const std::uint64_t slot_bytes = 8;
    if (consumer_ <= producer)
        return qvo::kernel::dma_mapped(bus_ + slot_bytes * consumer_, slot_bytes * (producer - consumer_));
    return qvo::kernel::dma_mapped(bus_ + slot_bytes * consumer_, slot_bytes * (slots - consumer_)) &&
           qvo::kernel::dma_mapped(bus_, slot_bytes * producer);
}

void command_engine::run_to(std::uint32_t producer)
{
    if (bus_ == 0 || fetch_faulted_)
        return;
    if (!run_mapped(producer)) {
        fetch_faulted_ = true;
        char text[160];
        std::snprintf(text, sizeof text,
                      "DMA fault: command queue slots %u to %u at bus address 0x%llx lie in host memory the driver "
                      "has not mapped; the queue stops",
                      consumer_, producer, static_cast<unsigned long long>(bus_));
        card_log(description_, text);
        reply_({record_rings::dma_fault_kind});
        return;
    }
    const auto* queue = static_cast<const std::uint32_t*>(qvo::kernel::dma_host(bus_));
    while (consumer_ != producer) {
        apply(queue[2 * consumer_], queue[2 * consumer_ + 1]);
        consumer_ = (consumer_ + 1) & (slots - 1);
    }
    if (sink_)
        sink_->queue_run_done();
}

void command_engine::apply(std::uint32_t value, std::uint32_t address)
{
    if (address < 0x8000)
        return;  // the configuration block takes nothing through the queue
    std::uint32_t offset = address - 0x8000;
    if (offset >= command_register && offset < command_register + 8 * 32 && (offset - command_register) % 32 == 0) {
        bytes_[(offset - command_register) / 32].push_back(static_cast<std::uint8_t>(value));
        return;
    }
    if (offset == doorbell_register) {
        doorbell(value);
        return;
    }
    if (sink_ && sink_->queue_write(offset, value))
        return;
    write_(offset, value);
}

void command_engine::doorbell(std::uint32_t value)
{
    unsigned bank = value >> 28;
    if (bank >= 8)
        return;
    std::vector<std::uint8_t> bytes;
    bytes.swap(bytes_[bank]);
    if (description_.silent_banks & (1u << bank))
        return;
    if ((value & 0xF) == 10) {
        std::vector<std::uint32_t> words;
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
            words.push_back(static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                            static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
                            static_cast<std::uint32_t>(bytes[i + 3]) << 24);
        if (words.size() >= 2 && words.back() == end_word)
            management_command(bank, words);
        else if (!words.empty())
            writes_[bank].push_back(std::move(words));
    } else if (sink_) {
        sink_->bank_doorbell(bank, value, bytes);
    }
    report_done(bank, value);
}

void command_engine::report_done(unsigned bank, std::uint32_t doorbell_value)
{
    ++done_[bank];
    if (doorbell_value & 0x10)
        reply_({bank_done_kind | bank << 8 | (done_[bank] & 0xFFFFF) << 12});
}

// `rows` rows of 32 pad bytes: the identity bytes of each present pad, or
// the bytes of `value` in every pad position of a present bank.
std::vector<std::uint32_t> command_engine::rows(unsigned bank, unsigned count, std::uint32_t value,
                                                bool identity) const
{
    std::vector<std::uint8_t> bytes(count * pad_positions, 0xFF);
    bool present = bank < description_.banks;
    for (unsigned r = 0; r < count && present; ++r) {
        for (unsigned p = 0; p < pad_positions; ++p) {
            if (identity) {
                const auto& id = description_.pad_nand_id.empty() ? description_.nand_id : description_.pad_nand_id;
                if (p < description_.pads_per_bank)
                    bytes[r * pad_positions + p] = r < id.size() ? id[r] : 0;
            } else {
                bytes[r * pad_positions + p] = static_cast<std::uint8_t>(value >> (8 * (r % 4)));
            }
        }
    }
    return pack_words(bytes);
}

void command_engine::management_command(unsigned bank, const std::vector<std::uint32_t>& words)
{
    std::vector<std::uint32_t> data;
    switch (words[0]) {
    case 21:
        data = rows(bank, 8, 0, true);
        break;
    case 26: {
        // Status bytes in the first 32 positions: ready and writable.
        std::vector<std::uint8_t> status(30 * 4, 0);
        for (unsigned p = 0; p < pad_positions; ++p) {
            bool present = bank < description_.banks && p < description_.pads_per_bank;
            bool wp = description_.write_protected_pads & (1u << p);
            status[p] = present ? (wp ? 0x40 : 0xE0) : 0xFF;
        }
        data = pack_words(status);
        break;
    }
    case 4:
        if (words.size() != 4)
            return;
        if (bank < description_.banks)
            features_[bank][words[1]] = words[2];
        break;
    case 9: {
        if (words.size() != 3)
            return;
        auto it = features_[bank].find(words[1]);
        data = rows(bank, 4, it == features_[bank].end() ? 0 : it->second, false);
        break;
    }
    default:
        return;
    }
    ++commands_run_;
    std::vector<std::uint32_t> record;
    record.reserve(data.size() + 3);
    record.push_back(8);
    record.push_back(static_cast<std::uint32_t>(data.size() + 1));
    record.insert(record.end(), data.begin(), data.end());
    record.push_back(0x00C0FFEE);
    reply_(record);
}

}  // namespace qvo::card
