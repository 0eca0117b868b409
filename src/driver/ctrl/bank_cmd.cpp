#include "driver/ctrl/bank_cmd.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/intr_ring.h"
#include "driver/ctrl/nand_cmd.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t window_register(std::uint32_t offset) { return 0x8000 + offset; }

// A completion report carries the bank's count in 20 bits.
constexpr std::uint32_t count_mask = 0xFFFFF;

// Every pad of the channel: the mask a bank-level command addresses.
std::uint32_t all_pads(const nand_dev* nd)
{
    return nand_pads_mask(nd->total_pads ? nd->total_pads : nd->mid.pads_per_bank);
}

// One bank command: the words byte-split into the bank's command register,
// ended by the end word; `reply_words` words expected back (0: none).
int bank_command(nand_dev* nd, unsigned bank, std::vector<std::uint32_t> words, std::uint32_t* reply,
                 std::uint32_t reply_words)
{
    words.push_back(bank_command_end);
    std::vector<cmd_entry> entries;
    for (std::uint32_t w : words)
        entries.push_back({w, window_register(bank_command_register + 32 * bank), true});
    nd->internal_buffer = reply;
    nd->internal_words = reply_words;
    nd->internal_result = -EIO;
    nd->internal_arrived = false;
    nd->internal_mode = true;
    ctrl_cmd_submit(nd, bank, all_pads(nd), entries.data(), static_cast<unsigned>(entries.size()));
    int rc = bank_wait_reply(nd);
    nd->internal_mode = false;
    nd->internal_buffer = nullptr;
    return (rc == 0 && nd->internal_result == 0) ? 0 : 1;
}

}  // namespace

void ctrl_cmd_queue_program(nand_dev* nd, bool give)
{
    std::uint64_t bus = give ? nd->command_queue_bus : 0;
    std::lock_guard lock(nd->command_lock);
    nd->command_producer = 0;
    bank_counts_clear(nd);
    ctrl_reg_write(nd->regs, cmd_queue_base_low, static_cast<std::uint32_t>(bus));
    ctrl_reg_write(nd->regs, cmd_queue_base_high, static_cast<std::uint32_t>(bus >> 32));
}

void ctrl_cmd_queue_kick(nand_dev* nd) { ctrl_reg_write(nd->regs, cmd_queue_producer, nd->command_producer); }

void bank_kick(nand_dev* nd, unsigned bank, unsigned code, bool count)
{
    if (count)
        ++nd->cmd.queue.issue_count[bank % nand_cmd_max_banks];
    if (nd->queues_in_use > 1) {
        const cmd_entry select{0, window_register(0x190), false};
        ctrl_cmd_queue_append(nd, &select, 1);
    }
    const cmd_entry doorbell{bank << 28 | (code & 0xF) | 0x10, window_register(bank_doorbell), false};
    ctrl_cmd_queue_append(nd, &doorbell, 1);
    ctrl_cmd_queue_kick(nd);
}

void ctrl_cmd_submit(nand_dev* nd, unsigned bank, std::uint32_t pad_mask, const cmd_entry* entries, unsigned count)
{
    std::lock_guard lock(nd->command_lock);
    const cmd_entry mask{pad_mask, window_register(0x48), false};
    ctrl_cmd_queue_append(nd, &mask, 1);
    ctrl_cmd_queue_append(nd, entries, count);
    bank_kick(nd, bank, 10, true);
}

namespace {

// Polls the completion rings until `ready` holds: once at once (the card
// often has the answer by the time the doorbell returns), then between
// short sleeps, for about 50 ms of sleeping in all. 0, or -1 on time-out.
template <typename Ready>
int bank_poll_until(nand_dev* nd, Ready ready)
{
    intr_ring_poll_all(nd);
    if (ready())
        return 0;
    for (int i = 0; i < 5000; ++i) {
        ctrl_delay_us(10);
        intr_ring_poll_all(nd);
        if (ready())
            return 0;
    }
    return -1;
}

}  // namespace

int bank_wait_reply(nand_dev* nd)
{
    return bank_poll_until(nd, [nd] { return nd->internal_arrived.load(); });
}

int bank_wait_done(nand_dev* nd, std::uint32_t target, unsigned bank)
{
    const auto& done = nd->config.bank_done[bank & 7];
    // Reached when the count is at or past the target, modulo the 20 bits a
    // report carries.
    return bank_poll_until(nd, [&] { return ((done.load() - target) & count_mask) < (count_mask + 1) / 2; });
}

int bank_feature_write(nand_dev* nd, std::uint32_t bank_mask, unsigned value_count, const std::uint32_t* values)
{
    for (unsigned bank = 0; bank < 8; ++bank) {
        if (!(bank_mask & (1u << bank)))
            continue;
        std::uint32_t target;
        {
            std::lock_guard lock(nd->command_lock);
            const cmd_entry mask{all_pads(nd), window_register(0x48), false};
            ctrl_cmd_queue_append(nd, &mask, 1);
            for (unsigned i = 0; i < value_count; ++i) {
                const cmd_entry value{values[i], window_register(bank_command_register + 32 * bank), true};
                ctrl_cmd_queue_append(nd, &value, 1);
            }
            bank_kick(nd, bank, 10, true);
            target = nd->cmd.queue.issue_count[bank];
        }
        if (bank_wait_done(nd, target, bank) != 0)
            return 1;
    }
    return 0;
}

void bank_done_report(nand_dev* nd, std::uint32_t header)
{
    nd->config.bank_done[(header >> 8) & 7].store(header >> 12);
}

void bank_counts_clear(nand_dev* nd)
{
    for (auto& issued : nd->cmd.queue.issue_count)
        issued = 0;
    for (auto& done : nd->config.bank_done)
        done.store(0);
}

int ctrl_cmd21_read(nand_dev* nd, unsigned bank, std::uint8_t* buffer)
{
    std::uint32_t words[64];
    if (bank_command(nd, bank, {21}, words, 64) != 0)
        return 1;
    std::memcpy(buffer, words, sizeof words);
    return 0;
}

int ctrl_cmd26_read(nand_dev* nd, unsigned bank, std::uint8_t* buffer)
{
    std::uint32_t words[30];
    if (bank_command(nd, bank, {26}, words, 30) != 0)
        return 1;
    std::memcpy(buffer, words, sizeof words);
    return 0;
}

int ctrl_cmd4_write_verify(nand_dev* nd, unsigned bank, std::uint8_t selector, std::uint32_t value)
{
    if (bank_command(nd, bank, {4, selector, value}, nullptr, 0) != 0)
        return 1;
    std::uint32_t words[32];
    if (bank_command(nd, bank, {9, selector}, words, 32) != 0)
        return 1;
    std::uint8_t bytes[128];
    std::memcpy(bytes, words, sizeof bytes);
    unsigned pads = nd->total_pads ? nd->total_pads : nd->mid.pads_per_bank;
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned p = 0; p < pads && p < 32; ++p)
            if (bytes[32 * r + p] != static_cast<std::uint8_t>(value >> (8 * r)))
                return 1;
    return 0;
}

}  // namespace qvo::driver
