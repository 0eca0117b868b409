#include "platform/card/test_hooks/card_test_hooks.h"

#include "platform/card/card_images.h"
#include "platform/card/card_kit.h"

namespace qvo::card {

std::uint64_t card_test_hooks::interrupts_delivered_for_test() const
{
    return card_.line_.delivered();
}

record_rings::post_result card_test_hooks::post_record_for_test(unsigned queue, const std::vector<std::uint32_t>& record)
{
    std::lock_guard lock(card_.mutex_);
    record_rings::post_result result;
    card_.post_locked(queue, record, &result);
    return result;
}

unsigned card_test_hooks::management_commands_for_test() const
{
    std::lock_guard lock(card_.mutex_);
    return card_.engine_.commands_run();
}

std::vector<std::vector<std::uint32_t>> card_test_hooks::bank_writes_for_test(unsigned bank) const
{
    std::lock_guard lock(card_.mutex_);
    return card_.engine_.bank_writes(bank);
}

std::uint16_t card_test_hooks::drp_for_test(unsigned address) const
{
    std::lock_guard lock(card_.mutex_);
    return card_.drp_[address & 0x7F];
}

std::vector<std::uint32_t> card_test_hooks::register_writes_for_test(std::uint32_t offset) const
{
    std::lock_guard lock(card_.mutex_);
    auto it = card_.write_log_.find(offset);
    return it == card_.write_log_.end() ? std::vector<std::uint32_t>{} : it->second;
}

void card_test_hooks::write_memory_for_test(std::uint32_t address, const bytes& data)
{
    std::lock_guard lock(card_.mutex_);
    card_.nor_->load(address, data);
}

bytes card_test_hooks::read_memory_for_test(std::uint32_t address, std::uint32_t length) const
{
    std::lock_guard lock(card_.mutex_);
    return card_.nor_->read(address, length);
}

void card_test_hooks::garble_window_reads_for_test(unsigned reads)
{
    std::lock_guard lock(card_.mutex_);
    card_.garbled_reads_ = reads;
}

void card_test_hooks::lose_bus_for_test()
{
    std::lock_guard lock(card_.mutex_);
    card_.bus_lost_ = true;
}

void card_test_hooks::lose_bus_after_lock_reads_for_test(unsigned reads)
{
    std::lock_guard lock(card_.mutex_);
    card_.lose_bus_after_ = reads;
}

void card_test_hooks::hold_lock_for_test(std::uint32_t owner)
{
    std::lock_guard lock(card_.mutex_);
    card_.lock_owner_ = owner;
}

void card_test_hooks::set_sensor_for_test(std::uint8_t kind_key, std::uint8_t id, std::int32_t value)
{
    std::lock_guard lock(card_.mutex_);
    for (const bytes* address : {&adapter_address(), &controller_address()}) {
        pmp_node* node = card_.pmp_.find(*address);
        bytes& table = node->keys[kind_key];
        for (std::size_t i = 0; i + 5 <= table.size(); i += 5) {
            if (table[i] == id) {
                put_le32(&table[i + 1], static_cast<std::uint32_t>(value));
                return;
            }
        }
    }
    pmp_node* node = card_.pmp_.find(controller_address());
    bytes& table = node->keys[kind_key];
    table.push_back(id);
    std::uint8_t le[4];
    put_le32(le, static_cast<std::uint32_t>(value));
    table.insert(table.end(), le, le + 4);
}

unsigned card_test_hooks::resets_for_test() const
{
    std::lock_guard lock(card_.mutex_);
    return card_.resets_;
}

unsigned card_test_hooks::minimal_pulses_for_test() const
{
    std::lock_guard lock(card_.mutex_);
    return card_.minimal_pulses_;
}

std::uint32_t card_test_hooks::register_for_test(std::uint32_t offset) const
{
    std::lock_guard lock(card_.mutex_);
    if (offset == sim_card::lock_register)
        return card_.lock_owner_;
    auto it = card_.store_.find(sim_card::register_block + offset);
    return it == card_.store_.end() ? 0 : it->second;
}

void card_test_hooks::hold_media_reports_for_test(bool hold)
{
    std::lock_guard lock(card_.mutex_);
    card_.media_.hold_reports_for_test(hold);
}

void card_test_hooks::media_power_cut_for_test()
{
    std::lock_guard lock(card_.mutex_);
    card_.media_.power_cut_for_test();
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> card_test_hooks::dma_commands_for_test() const
{
    std::lock_guard lock(card_.mutex_);
    return card_.engine_.dma_commands();
}

bool card_test_hooks::dma_stopped_for_test() const
{
    std::lock_guard lock(card_.mutex_);
    return card_.engine_.stopped();
}

void card_test_hooks::stall_dma_for_test(unsigned reads)
{
    std::lock_guard lock(card_.mutex_);
    card_.engine_.stall_dma_for_test(reads);
}

twi_device* card_test_hooks::twi_device_for_test(std::uint8_t address)
{
    std::lock_guard lock(card_.mutex_);
    return card_.twi_.find(address);
}

pmp_node* card_test_hooks::pmp_node_for_test(const bytes& address)
{
    std::lock_guard lock(card_.mutex_);
    return card_.pmp_.find(address);
}

}  // namespace qvo::card
